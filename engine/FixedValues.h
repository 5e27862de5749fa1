#pragma once
// The fixed values of the import: directories, table names, the number of sources, the
// connections' fixed settings. Nothing here is configurable.

#include <array>
#include <string>

namespace FixedValues {

inline constexpr int kSourceCount = 7; // sources 0..6, always walked in this order

// The staging server's data directory, and in it the folder of database karvon.
inline const std::string kStagingServerDataDir =
    "C:\\Arquivos de programas\\MySQL\\MySQL Server 6.0\\data\\";
inline const std::string kStagingDataDir = kStagingServerDataDir + "karvon\\";
// The source installation's data directory, holding one folder per source database.
inline const std::string kSourceDataRoot = "H:\\wamp\\bin\\mysql\\mysql5.0.45\\data\\";
inline const std::string kIncomingTable = "produtos";
inline const std::array<const char*, 3> kTableFileExtensions = {".frm", ".MYD", ".MYI"};

// "003" for source 3.
inline std::string ThreeDigits(int source) {
    std::string s = std::to_string(source);
    return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
}
// "H:\...\data\vuk003\" for source 3.
inline std::string SourceDataDir(int source) {
    return kSourceDataRoot + "vuk" + ThreeDigits(source) + "\\";
}
// "produtos3" for source 3.
inline std::string StagedTableName(int source) {
    return kIncomingTable + std::to_string(source);
}

inline constexpr unsigned kStagingPort = 3307;
inline constexpr unsigned kCatalogPort = 3306;
inline const std::string kStagingHost = "localhost";
inline const std::string kStagingDatabase = "karvon";
inline const std::string kCatalogDatabase = "plimsa";
inline const std::string kUserName = "root";
inline constexpr unsigned kConnectionTimeout = 30;
// Per host when the catalogue host names the nodes of a cluster.
inline constexpr unsigned kHostConnectTimeout = 5;
// The most a statement's answer may take: longer than any honest wait (InnoDB's 50 s lock wait,
// a cluster's few seconds to evict a dead node), so that only a dead link reaches it.
inline constexpr unsigned kStatementTimeout = 90;

inline constexpr int kScheduleIntervalMs = 1800000; // 30 minutes

} // namespace FixedValues
