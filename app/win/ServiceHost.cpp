#include "app/ServiceHost.h"

#include "app/StopSignals.h"
#include "app/win/EventLog.h"
#include "platform/files/win/WideText.h"

#include <cstdio>
#include <memory>
#include <string>
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace ServiceHost {

namespace {

const wchar_t kServiceName[] = L"importador";

// The dispatcher calls serviceMain on a thread of its own, with no way to pass a context.
struct State {
    const std::function<int(const FrontEnds::Output&)>* service = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    int exitStatus = 1;
};

State& state() {
    static State s;
    return s;
}

void report(DWORD current, DWORD waitHint = 0) {
    State& s = state();
    s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.status.dwCurrentState = current;
    s.status.dwControlsAccepted =
        current == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.status.dwWaitHint = waitHint;
    if (current == SERVICE_STOPPED && s.exitStatus != 0) {
        s.status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        s.status.dwServiceSpecificExitCode = static_cast<DWORD>(s.exitStatus);
    }
    ::SetServiceStatus(s.handle, &s.status);
}

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // A statement in flight finishes or is abandoned within 3 s; then the links close.
        report(SERVICE_STOP_PENDING, 10000);
        StopSignals::Deliver();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// %ProgramData%\importador\importador.log, made when missing; appended to. The folder is the
// system's known one: a service's environment need not name it.
std::FILE* openLog() {
    wchar_t* known = nullptr;
    std::wstring base = L"C:\\ProgramData";
    if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK)
        base = known;
    ::CoTaskMemFree(known);
    const std::wstring folder = base + L"\\importador";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return ::_wfopen((folder + L"\\importador.log").c_str(), L"ab");
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    State& s = state();
    s.handle = ::RegisterServiceCtrlHandlerExW(kServiceName, onControl, nullptr);
    if (!s.handle)
        return;
    report(SERVICE_START_PENDING, 5000);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(openLog(), std::fclose);
    if (!log) {
        s.exitStatus = 1;
        report(SERVICE_STOPPED);
        return;
    }
    std::setvbuf(log.get(), nullptr, _IOLBF, 1 << 16);
    FrontEnds::Output output;
    output.out = log.get();
    output.err = log.get();
    // Where Windows' own monitoring looks; the source is registered by --install-service.
    output.errorEvent = [](const std::string& text) {
        EventLog::Error(WideText::ToUtf8(kServiceName), text);
    };
    report(SERVICE_RUNNING);
    s.exitStatus = (*s.service)(output);
    std::fflush(log.get());
    report(SERVICE_STOPPED);
}

} // namespace

int Run(const FrontEnds::Output& console,
        const std::function<int(const FrontEnds::Output&)>& service) {
    State& s = state();
    s.service = &service;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), serviceMain},
                                    {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherW(table))
        return s.exitStatus;
    // Started from a console, not by the service manager: Ctrl+C or closing it stops it.
    if (::GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        return service(console);
    std::fprintf(console.err, "importador: cannot start as a service: %s\n",
                 WideText::SystemMessage(::GetLastError()).c_str());
    return 1;
}

} // namespace ServiceHost
