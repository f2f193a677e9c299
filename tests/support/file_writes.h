#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

namespace testing_support {

// Counts the times a file is put in place from construction on: renamed over or linked in under
// its name, as an atomic save does. Watches the file's folder, so the file need not exist yet.
class FileWrites {
public:
    explicit FileWrites(const QString& path) : name_(QFile::encodeName(QFileInfo(path).fileName())) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) {
            watching_ = ::inotify_add_watch(fd_, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                            IN_MOVED_TO | IN_CREATE) >= 0;
        }
    }
    ~FileWrites() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;

    // False when the folder could not be watched (the count then stays 0).
    bool watching() const { return watching_; }
    // Writes so far. The kernel queues the event before the rename or close returns.
    int count() {
        alignas(inotify_event) char buffer[8192];
        ssize_t size = 0;
        while (fd_ >= 0 && (size = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (const char* p = buffer; p < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && name_ == event->name) ++count_;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    QByteArray name_;
    int fd_ = -1;
    bool watching_ = false;
    int count_ = 0;
};

}  // namespace testing_support
