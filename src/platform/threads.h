// Threads of execution: how many the process has (for the shutdown log), and
// how urgent the calling one is.
#pragma once

namespace tarnwick::platform {

// Threads of this process, the caller included; 0 when it cannot be told.
int ThreadCount();

// Lets the calling thread give way to the process's other threads when the
// processors are busy: for long background work (searches through large
// files) that must not slow down short requests. Best effort.
void LowerThreadPriority();

// Lets the calling thread yield to ordinary work, but not to background
// work: for short checks a person waits for (a password's hash) that must
// neither slow the pages down nor queue behind long searches. Best effort.
void SetThreadBelowNormal();

// How urgent the calling thread is, as the two functions above leave it.
enum class ThreadUrgency { kNormal, kBelowNormal, kBackground };
ThreadUrgency CurrentThreadUrgency();

}  // namespace tarnwick::platform
