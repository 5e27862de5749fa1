#include "engine/Staging.h"

#include "engine/Connections.h"
#include "engine/FixedValues.h"
#include "engine/RunView.h"
#include "engine/SqlTexts.h"
#include "platform/DriveMap.h"
#include "platform/FileError.h"
#include "platform/WinFile.h"

using namespace FixedValues;

void Staging::exec(const std::string& sql) {
    TmySQLQuery& q = c_.qryRename;
    q.Close();
    q.SetText(sql);
    q.ExecSQL();
}

void Staging::ResetStagedTables() {
    const std::string staging = drives_.resolve(kStagingDataDir);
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
        std::string copyProblem;
        for (const char* ext : kTableFileExtensions)
            if (!WinFile::CopyFileA(source + kIncomingTable + ext, staging + kIncomingTable + ext,
                                    true)) {
                copied = false;
                if (copyProblem.empty())
                    copyProblem = WinFile::LastCopyProblem();
            }
        // A table made of only some of this source's files must not be staged: without them the
        // rename fails with the server's own error, as for a source that is not there. A copy
        // that failed (no space, say) is that error instead.
        if (!copied)
            for (const char* ext : kTableFileExtensions)
                WinFile::DeleteFileA(staging + kIncomingTable + ext);
        if (!copyProblem.empty())
            throw FileError(copyProblem);
        stageSource(StagedTableName(n));
    }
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
