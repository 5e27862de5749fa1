#pragma once
// What a `--check` leaves in the staging folder when it is killed: its probe file
// "importador-check-PID.tmp", its copied table "importador_check_PID" and its lock file
// "importador-check-PID.lock". Found by those name patterns only, and removed by the next check
// or run only where nobody holds that lock (a PID alone tells nothing across PID namespaces or
// machines sharing the folder).

#include <functional>
#include <string>

namespace CheckLeftovers {

// The probe file's and the probe table's names for the process `pid`.
std::string ProbeFileName(long pid);
std::string TableName(long pid);
// The file whose lock a check holds for as long as it lives (see FileLock).
std::string LockFileName(long pid);

// Removes the leftovers of checks that are no longer running from the staging folder `dir`
// (ending in a separator). `exec` sends one statement to the staging server (the table's drop),
// and may throw; the files go whatever it does. Links are removed themselves, never followed.
void RemoveStale(const std::string& dir, const std::function<void(const std::string&)>& exec);

} // namespace CheckLeftovers
