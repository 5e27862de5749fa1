/*
 * Creates and deletes the Windows service through the service manager, together with its logon
 * right and its event source. Install asks for the account and password it lacks, creates the
 * service, then grants the right and registers the source; a failed registration deletes the
 * service again, a failed grant only warns. Remove stops a running service, deletes it and drops
 * the event source last. Both return 0 when done and explain failures on err.
 */
#include "app/ServiceSetup.h"

#include "app/win/EventLog.h"
#include "platform/files/win/WideText.h"

#include <windows.h>

#include <ntsecapi.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace ServiceSetup {

namespace {

// Owns one service manager handle and closes it at the end of the scope. It may hold null after a
// failed open, so callers test h first. Copying is disabled because two owners would close the
// same handle twice.
class ScHandle final {
public:
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ~ScHandle() {
        if (h)
            ::CloseServiceHandle(h);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;

    SC_HANDLE h;
};

// Reads the calling thread's last error, so call it right after the failed function, before
// another system call can overwrite the code.
std::string lastError() {
    return WideText::SystemMessage(::GetLastError());
}

// For comparisons only: Windows ignores case in account names and file extensions, so
// "LOCALSYSTEM" must match "localsystem".
std::wstring lower(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
    return s;
}

// importador.exe beside this program: the console twin installs the windowed program, which
// opens no console under the service manager.
std::wstring thisProgram() {
    std::wstring path(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    // C:\\app\\importador.com becomes C:\\app\\importador.exe, but only when that file exists;
    // otherwise the path of the running program is kept.
    if (path.size() > 4 && lower(path.substr(path.size() - 4)) == L".com") {
        const std::wstring exe = path.substr(0, path.size() - 4) + L".exe";
        if (::GetFileAttributesW(exe.c_str()) != INVALID_FILE_ATTRIBUTES)
            return exe;
    }
    return path;
}

// One line from `in`; at a console, without echo when `hidden` (a password).
std::string readLine(std::FILE* in, bool hidden) {
    const HANDLE console = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when standard input is a pipe or a file, which sends redirected input
    // to the byte loop below.
    if (in == stdin && ::GetConsoleMode(console, &mode)) {
        if (hidden)
            ::SetConsoleMode(console, mode & ~ENABLE_ECHO_INPUT);
        std::wstring line;
        wchar_t buffer[256];
        DWORD n = 0;
        // A read returns at most 256 characters, so a longer line takes several: 300 characters
        // plus CR LF arrive as 256 and then 46. The line feed marks the end.
        while (::ReadConsoleW(console, buffer, 256, &n, nullptr) && n > 0) {
            line.append(buffer, n);
            if (line.back() == L'\n')
                break;
        }
        if (hidden) {
            ::SetConsoleMode(console, mode);
            // With echo off the Enter key was not shown either; without this the next message
            // would continue on the prompt's line.
            std::fputs("\n", stdout);
        }
        while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
            line.pop_back();
        return WideText::ToUtf8(line);
    }
    std::string line;
    // End of file ends the line as well, so exhausted input gives an empty string, which Install
    // takes as no account given.
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';)
        line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The accounts Windows runs services as without a password.
bool builtIn(const std::wstring& account) {
    const std::wstring a = lower(account);
    // The last test is a prefix match, for virtual accounts such as "NT SERVICE\\importador",
    // whose second part varies.
    return a == L"localsystem" || a == L"nt authority\\localservice" ||
           a == L"nt authority\\networkservice" || a.rfind(L"nt service\\", 0) == 0;
}

// The right to log on as a service, as the Services console grants it with an account.
std::string grantServiceLogon(const std::wstring& account) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    // The lookup gets the bare name: ".\\importador" becomes "importador", while a name with a
    // domain passes unchanged.
    const std::wstring name = account.rfind(L".\\", 0) == 0 ? account.substr(2) : account;
    if (!::LookupAccountNameW(nullptr, name.c_str(), sid, &sidSize, domain, &domainSize, &use))
        return "no account " + WideText::ToUtf8(account) + ": " + lastError();
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    // Adding a right to an account the policy does not list yet creates its entry there, hence
    // POLICY_CREATE_ACCOUNT.
    NTSTATUS status =
        ::LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &policy);
    if (status == 0) {
        wchar_t right[] = SE_SERVICE_LOGON_NAME;
        // Both lengths are in bytes, the first without the closing null and the second with it:
        // the 19 letters of SeServiceLogonRight give 38 and 40.
        LSA_UNICODE_STRING rights{static_cast<USHORT>(wcslen(right) * sizeof(wchar_t)),
                                  static_cast<USHORT>(sizeof right), right};
        status = ::LsaAddAccountRights(policy, sid, &rights, 1);
        ::LsaClose(policy);
    }
    return status == 0 ? std::string() : WideText::SystemMessage(::LsaNtStatusToWinError(status));
}

} // namespace

int Install(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err) {
    const std::wstring name = WideText::FromUtf8(options.name);
    // Opened before any question is asked, so someone without administrator rights is told at once
    // and not after typing a password.
    const ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!scm.h) {
        std::fprintf(err,
                     "importador: cannot reach the service manager (%s): run --install-service "
                     "from an administrator's prompt (Run as administrator)\n",
                     lastError().c_str());
        return 1;
    }
    std::string account = options.account;
    if (account.empty()) {
        std::fputs("Account the service runs as (its %APPDATA% holds the configuration), e.g. "
                   ".\\importador: ",
                   out);
        std::fflush(out);
        account = readLine(in, false);
    }
    if (account.empty()) {
        std::fputs("importador: no account given: nothing was installed\n", err);
        return 2;
    }
    std::wstring user = WideText::FromUtf8(account);
    // "maria" becomes ".\\maria", while "DOMAIN\\maria" and "maria@domain" already say where the
    // account lives. LocalSystem stays bare, because the comparisons further down expect it so.
    if (user.find(L'\\') == std::wstring::npos && user.find(L'@') == std::wstring::npos &&
        lower(user) != L"localsystem")
        user = L".\\" + user; // an account of this machine
    std::wstring password;
    if (!builtIn(user)) {
        std::fprintf(out, "Password of %s (not shown): ", WideText::ToUtf8(user).c_str());
        std::fflush(out);
        password = WideText::FromUtf8(readLine(in, true));
    }
    const std::wstring program =
        options.program.empty() ? thisProgram() : WideText::FromUtf8(options.program);
    // The quotes keep a path with spaces, such as one under C:\\Program Files, in one piece when
    // the service manager splits the command line. The option makes the program start as the
    // service.
    const std::wstring command = L"\"" + program + L"\" --service";
    // CreateServiceW takes a null account name as LocalSystem.
    const bool system = lower(user) == L"localsystem";
    ScHandle service(::CreateServiceW(
        scm.h, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
        system ? nullptr : user.c_str(), password.empty() ? nullptr : password.c_str()));
    ::SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (!service.h) {
        // Kept in a variable because the code both picks the message and supplies its text.
        const DWORD code = ::GetLastError();
        if (code == ERROR_SERVICE_EXISTS)
            std::fprintf(err,
                         "importador: the service %s exists already: remove it first with "
                         "importador --remove-service\n",
                         options.name.c_str());
        else
            std::fprintf(err, "importador: the service %s was not made: %s\n", options.name.c_str(),
                         WideText::SystemMessage(code).c_str());
        return 1;
    }
    // The description structure takes a pointer to writable text, so this is a local string and
    // not a literal.
    std::wstring about = L"Keeps the product catalogue filled from the source databases every "
                         L"30 minutes; failed runs in the Application event log";
    SERVICE_DESCRIPTIONW description{about.data()};
    ::ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &description);
    // A failure here leaves the service installed, since an administrator can still grant the
    // right by hand.
    if (!builtIn(user))
        if (const std::string why = grantServiceLogon(user); !why.empty())
            std::fprintf(err,
                         "importador: warning: the right to log on as a service was not given "
                         "to %s (%s): give it in secpol.msc, Local Policies, User Rights "
                         "Assignment\n",
                         WideText::ToUtf8(user).c_str(), why.c_str());
    // Without its event source the service is taken back, so that a new attempt does not end at
    // "exists already".
    if (const std::string why = EventLog::Register(options.name, program); !why.empty()) {
        std::fprintf(err, "importador: the event source %s was not registered: %s\n",
                     options.name.c_str(), why.c_str());
        ::DeleteService(service.h);
        return 1;
    }
    std::fprintf(out,
                 "The service %s is installed: %s, as %s, started with Windows; its failed runs "
                 "go to the Application event log (source %s) and to "
                 "%%ProgramData%%\\importador\\importador.log.\n"
                 "Next, as that account: its configuration and a check, "
                 "runas /user:%s importador and runas /user:%s \"cmd /k importador --check\"; "
                 "then: sc.exe start %s\n",
                 options.name.c_str(), WideText::ToUtf8(command).c_str(),
                 WideText::ToUtf8(user).c_str(), options.name.c_str(),
                 WideText::ToUtf8(user).c_str(), WideText::ToUtf8(user).c_str(),
                 options.name.c_str());
    return 0;
}

int Remove(const Options& options, std::FILE* out, std::FILE* err) {
    const std::wstring name = WideText::FromUtf8(options.name);
    const ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.h) {
        std::fprintf(err, "importador: cannot reach the service manager: %s\n",
                     lastError().c_str());
        return 1;
    }
    // Asks for just the rights used below: query the state, stop, delete.
    const ScHandle service(
        ::OpenServiceW(scm.h, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service.h) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_SERVICE_DOES_NOT_EXIST)
            std::fprintf(err, "importador: there is no service %s\n", options.name.c_str());
        else
            std::fprintf(err,
                         "importador: cannot open the service %s (%s): run --remove-service "
                         "from an administrator's prompt (Run as administrator)\n",
                         options.name.c_str(), WideText::SystemMessage(code).c_str());
        return 1;
    }
    // Stopped first, as its stop control asks: a run in progress ends before its next row.
    SERVICE_STATUS status{};
    // Deleting a running service only marks it, and it would stay until it stopped; hence the stop
    // and the wait first.
    if (::QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        std::fprintf(out, "Stopping the service %s...\n", options.name.c_str());
        std::fflush(out);
        ::ControlService(service.h, SERVICE_CONTROL_STOP, &status);
        // 600 turns of 100 ms make the 60 s named in the message.
        for (int i = 0; i < 600 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
            ::Sleep(100);
            if (!::QueryServiceStatus(service.h, &status))
                break;
        }
        if (status.dwCurrentState != SERVICE_STOPPED) {
            std::fprintf(err,
                         "importador: the service %s did not stop within 60 s: not removing "
                         "it\n",
                         options.name.c_str());
            // Nothing has been deleted at this point, so the removal can simply be run again
            // later.
            return 1;
        }
    }
    if (!::DeleteService(service.h)) {
        std::fprintf(err, "importador: the service %s was not removed: %s\n", options.name.c_str(),
                     lastError().c_str());
        return 1;
    }
    // Done after the deletion, so a service that could not be deleted keeps its event source. The
    // result does not affect the exit status.
    EventLog::Unregister(options.name);
    std::fprintf(out, "The service %s is removed.\n", options.name.c_str());
    return 0;
}

} // namespace ServiceSetup
