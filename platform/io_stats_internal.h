// The report of the process's I/O counts at exit, shared by the file
// systems of every platform: each registers it with std::atexit while its
// statics are initialised.
#ifndef PLATFORM_IO_STATS_INTERNAL_H_
#define PLATFORM_IO_STATS_INTERNAL_H_

namespace platform {

// Writes GetIoStats() to the file named by the environment variable
// PTF_IO_STATS, when it names one; a failure is reported on standard error.
void ReportIoStatsAtExit();

}  // namespace platform

#endif  // PLATFORM_IO_STATS_INTERNAL_H_
