#pragma once

// The process-wide logging lock, held while the rings change and while sinks run. It is a lazy
// lock: created on first use and dead (every section unlocked) once the at-exit registry has run,
// so that records logged during static destruction still reach the rings.

class LogLockScope {
public:
    LogLockScope();
    ~LogLockScope();
    LogLockScope(const LogLockScope&) = delete;
    LogLockScope& operator=(const LogLockScope&) = delete;

private:
    void* lock_;
};
