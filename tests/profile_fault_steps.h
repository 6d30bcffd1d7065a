#pragma once

#include "platform/profile_file.h"

#include <cerrno>
#include <csignal>

// Counts the system calls of a save; the one numbered failAt fails (disk full), or, with crash
// set, that one and every later one never happen, as if the process had died there.
class FaultySteps : public FileSteps {
public:
    int failAt = 0;
    bool crash = false;
    int count = 0;
    int maxWrite = 0; // > 0: writes take at most this many bytes at a time

    int open(const char *path, int flags, mode_t mode) override {
        return proceed() ? FileSteps::open(path, flags, mode) : -1;
    }
    ssize_t write(int fd, const void *data, size_t size) override {
        if (!proceed()) {
            if (!crash)
                FileSteps::write(fd, data, size / 2); // a torn write before the disk ran full
            return -1;
        }
        if (maxWrite > 0 && size > size_t(maxWrite))
            size = size_t(maxWrite);
        return FileSteps::write(fd, data, size);
    }
    int fsync(int fd) override { return proceed() ? FileSteps::fsync(fd) : -1; }
    int fchmod(int fd, mode_t mode) override {
        return proceed() ? FileSteps::fchmod(fd, mode) : -1;
    }
    int fchown(int fd, uid_t owner, gid_t group) override {
        return proceed() ? FileSteps::fchown(fd, owner, group) : -1;
    }
    int ftruncate(int fd, off_t length) override {
        return proceed() ? FileSteps::ftruncate(fd, length) : -1;
    }
    int reserve(int fd, off_t length) override {
        return proceed() ? FileSteps::reserve(fd, length) : -1;
    }
    int flock(int fd, int operation) override {
        return proceed() ? FileSteps::flock(fd, operation) : -1;
    }
    int close(int fd) override {
        const bool ok = proceed();
        FileSteps::close(fd); // the descriptor goes either way, as it does when a process ends
        return ok ? 0 : -1;
    }
    int rename(const char *from, const char *to) override {
        return proceed() ? FileSteps::rename(from, to) : -1;
    }
    int unlink(const char *path) override { return proceed() ? FileSteps::unlink(path) : -1; }

protected:
    virtual bool proceed() {
        ++count;
        if (failAt > 0 && (count == failAt || (crash && count > failAt))) {
            errno = crash ? EIO : ENOSPC;
            return false;
        }
        return true;
    }
};

// The process really dies, by SIGKILL, just before the call numbered killAt.
class KillingSteps : public FaultySteps {
public:
    explicit KillingSteps(int killAt) : m_killAt(killAt) {}

protected:
    bool proceed() override {
        if (++count == m_killAt)
            std::raise(SIGKILL);
        return true;
    }

private:
    int m_killAt;
};
