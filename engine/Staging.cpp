#include "engine/Staging.h"

#include "engine/CheckLeftovers.h"
#include "engine/Connections.h"
#include "engine/FixedValues.h"
#include "engine/RunView.h"
#include "engine/SqlTexts.h"
#include "platform/files/DriveMap.h"
#include "platform/files/FileError.h"
#include "platform/files/SystemFiles.h"
#include "platform/files/WinFile.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

using namespace FixedValues;

void Staging::exec(const std::string& sql) {
    TmySQLQuery& q = c_.qryRename;
    q.Close();
    q.SetText(sql);
    q.ExecSQL();
}

void Staging::requireDrives() const {
    for (const char drive : {'C', 'H'}) {
        const std::string root = drives_.resolve(std::string(1, drive) + ":\\");
        if (!SystemFiles::IsFolder(root))
            throw FileError(std::string("A unidade ") + drive + ": (" + root +
                            ") n\u00e3o est\u00e1 dispon\u00edvel agora; a pr\u00f3xima "
                            "execu\u00e7\u00e3o tenta de novo");
    }
}

void Staging::ResetStagedTables() {
    requireDrives();
    const std::string staging = drives_.resolve(kStagingDataDir);
    CheckLeftovers::RemoveStale(staging, [this](const std::string& sql) { exec(sql); });
    for (int n = 0; n < kSourceCount; ++n) {
        stop_.Check();
        // The server's drop deletes what a link at a table file points to: remove the link.
        for (const char* ext : kTableFileExtensions)
            WinFile::RemoveSymlink(staging + StagedTableName(n) + ext);
        exec(SqlTexts::DropStaged(StagedTableName(n)));
    }
}

void Staging::StageSources() {
    const std::string staging = drives_.resolve(kStagingDataDir);
    for (int n = 0; n < kSourceCount; ++n) {
        stop_.Check();
        view_.StagingSource(n);
        view_.LogLine("Copiando Arquivos " + ThreeDigits(n));
        view_.LogLine(std::string(45, '-'));
        const std::string source = drives_.resolve(SourceDataDir(n));
        clearIncoming(staging);
        bool copied = true;
        std::string copyProblem, missing;
        for (const char* ext : kTableFileExtensions)
            if (!WinFile::CopyFileA(source + kIncomingTable + ext, staging + kIncomingTable + ext,
                                    true)) {
                copied = false;
                if (copyProblem.empty())
                    copyProblem = WinFile::LastCopyProblem();
                if (missing.empty() && !WinFile::FileExists(source + kIncomingTable + ext))
                    missing = source + kIncomingTable + ext;
            }
        // A table made of only some of this source's files must not be staged: the run ends
        // naming the file that failed to copy (no space, say) or that is not there.
        if (!copied)
            for (const char* ext : kTableFileExtensions)
                WinFile::DeleteFileA(staging + kIncomingTable + ext);
        if (!copyProblem.empty())
            throw FileError(copyProblem);
        if (!missing.empty())
            throw FileError(MissingSourceText(n, source, missing));
        verifyCopy(n);
        stageSource(StagedTableName(n));
    }
}

std::string Staging::MissingSourceText(int source, const std::string& folder,
                                       const std::string& file) {
    const std::string head = "Source " + ThreeDigits(source) + ": ";
    if (!WinFile::DirectoryExists(folder))
        return head + "the folder " + folder + " does not exist (no " + file + ")";
    return head + file + " does not exist";
}

std::string Staging::tableProblem(const std::string& sql, std::vector<std::string>* lines) {
    TmySQLQuery& q = c_.qryRename;
    q.Close();
    q.SetText(sql);
    q.Open();
    const unsigned type = q.FieldIndex("Msg_type");
    const unsigned text = q.FieldIndex("Msg_text");
    std::string status, error, warning;
    for (; !q.Eof(); q.Next()) {
        std::string kind = q.FieldText(type);
        std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
        std::string& keep = kind == "status" ? status : kind == "error" ? error : warning;
        if (kind == "status" || ((kind == "error" || kind == "warning") && keep.empty()))
            keep = q.FieldText(text);
        if (lines)
            lines->push_back(q.FieldText(text));
    }
    q.Close();
    // A repair that ends "OK" has done its work, whatever it warned on the way ("Number of rows
    // changed"); a check must find nothing at all.
    if (status == "OK" && error.empty() && (warning.empty() || sql.rfind("repair", 0) == 0))
        return {};
    std::string problem = !error.empty() ? error : !warning.empty() ? warning : status;
    if (problem.empty())
        problem = "no answer";
    // The server pads its numbers for a console: one space is enough in one log line.
    problem.erase(std::unique(problem.begin(), problem.end(),
                              [](char a, char b) { return a == ' ' && b == ' '; }),
                  problem.end());
    return problem;
}

Staging::Cause Staging::CauseOf(const std::string& found) {
    std::string text = found;
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    if (text.find("upgrade required") != std::string::npos)
        return Cause::OlderFormat;
    if (text.find("is using or hasn't closed the table properly") != std::string::npos)
        return Cause::MarkedOpen;
    return Cause::TornIndex;
}

void Staging::verifyCopy(int source) {
    // A source table copied while its server had not yet written the index header (index older
    // than data) would stage as fewer rows than it holds; the server's own check sees it. It
    // runs before the rename, which would fail on a copy the server cannot open at all.
    const std::string found = tableProblem(SqlTexts::CheckStaged(kIncomingTable));
    if (found.empty())
        return;
    const std::string name = StagedTableName(source);
    std::vector<std::string> said;
    const auto began = std::chrono::steady_clock::now();
    std::string failed = tableProblem(SqlTexts::RepairStaged(kIncomingTable), &said);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Rows the index counted that the data file does not hold (a data file cut short): the
    // repair would drop them and the run import the rest as if that were all.
    for (const std::string& line : said) {
        unsigned long long before = 0, after = 0;
        if (std::sscanf(line.c_str(), "Number of rows changed from %llu to %llu", &before,
                        &after) == 2 &&
            after < before)
            failed = "its data file holds " + std::to_string(after) + " of the " +
                     std::to_string(before) + " rows its index counts";
    }
    if (!failed.empty())
        throw FileError(
            "Source " + ThreeDigits(source) + " (" + drives_.resolve(SourceDataDir(source)) +
            kIncomingTable + "): its copy for " + name + " is damaged (" + found +
            ") and could not be repaired (" + failed + "); the source's files were not changed");
    // A long repair is timed, so the operator can tell what it costs the run.
    std::string took;
    if (seconds >= kTimedRepairSeconds) {
        char text[32];
        std::snprintf(text, sizeof text, " (reparo de %.1f s)", seconds);
        took = text;
        std::replace(took.begin(), took.end(), '.', ',');
    }
    const std::string copy = "a c\u00f3pia de vuk" + ThreeDigits(source);
    switch (CauseOf(found)) {
    case Cause::MarkedOpen:
        // The normal state of a source its server has open: nothing was wrong with its data.
        view_.LogLine("Tabela " + name + " reparada: " + copy +
                      " estava marcada como aberta pelo servidor de origem" + took);
        return;
    case Cause::OlderFormat:
        view_.LogLine("Tabela " + name + " atualizada: " + copy +
                      " estava no formato de um servidor mais antigo" + took);
        return;
    case Cause::TornIndex:
        break;
    }
    view_.LogLine("Tabela " + name + " reparada: o \u00edndice d" + copy.substr(1) +
                  " n\u00e3o correspondia aos dados (" + found + ")" + took);
}

void Staging::clearIncoming(const std::string& staging) {
    // What a run ended mid-copy or before its rename left must not become part of this source's
    // table, and the server must not keep a definition it read from those files.
    for (const char* ext : kTableFileExtensions) {
        WinFile::DeleteFileA(staging + kIncomingTable + ext);
        WinFile::RemoveTemporaryCopies(staging + kIncomingTable + ext);
    }
    exec(SqlTexts::FlushTable(kIncomingTable));
}

void Staging::stageSource(const std::string& name) {
    const std::string base = drives_.resolve(kStagingDataDir) + name;
    // Files of a staged table the server no longer knows would block the rename.
    if (WinFile::FileExists(base + kTableFileExtensions[0])) {
        for (const char* ext : kTableFileExtensions)
            WinFile::DeleteFileA(base + ext);
    }
    exec(SqlTexts::RenameTable(kIncomingTable, name));
}
