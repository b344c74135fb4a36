// The process and its surroundings: how it was started, its standard
// streams, the signals that ask it to stop, and what it tells the service
// manager.
#pragma once

#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// True when systemd started us as a service: our parent is process 1 and
// /proc/1/comm reads "systemd". Errors: /proc/1/comm cannot be read while
// our parent is process 1.
Result<bool> RunningAsService();

// Standard streams.
//
// RedirectStandardStreamsToNull first keeps duplicates of descriptors 1 and
// 2 (the real console), flushes what the C and C++ streams hold, then points
// descriptors 1 and 2 at /dev/null opened for reading, so whatever the
// program or its libraries print afterwards is lost. Calling it again does
// nothing. RealStdout/RealStderr return the kept duplicates, or 1 and 2
// before any redirect, so abort messages and the console lines of
// foreground mode still reach the console. Thread-safe.
void RedirectStandardStreamsToNull();
int RealStdout();
int RealStderr();

// Writes all of `text` to `fd`, retrying partial writes and interruptions.
// Gives up silently on any other error: its callers have nowhere left to
// report one.
void WriteAll(int fd, std::string_view text);

// Stop signals.
//
// BlockStopSignals blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling
// thread and ignores SIGPIPE (a closed peer is an error value, not a death).
// Call it first thing in main, before any thread starts, so that every
// thread inherits the mask and the signals wait for WaitForStopSignal.
// Programs we start get the default mask and handlers back.
void BlockStopSignals();

// Blocks until a stop signal arrives and returns its number, or returns 0
// when WakeStopSignalWaiter was called (before or during the wait). Each
// wake request ends one wait. REQUIRES: BlockStopSignals was called.
int WaitForStopSignal();

// Ends the current (or the next) WaitForStopSignal with 0, for a shutdown
// that did not come from a signal. Thread-safe.
void WakeStopSignalWaiter();

// Service-manager notifications (sd_notify). They do something only when
// systemd asked for them by setting NOTIFY_SOCKET; otherwise, and on any
// failure, nothing happens.
void NotifyReady();
void NotifyStopping();
void NotifyStatus(std::string_view text);

}  // namespace tarnwick::platform
