#include "userlog/user_log.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrona {

open_result open_user_log(user_log& log, const std::string& name, io_failure& failure) {
    log.name = name;
    log.records_read = 0;
    log.block_fill = log.block_position = 0;
    // O_NONBLOCK: should the name have become a FIFO since it was checked, opening it
    // must not wait for a writer.
    int fd;
    do fd = open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure = {errno, name, {}};
        return open_result::failed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        failure = {errno, name, {}};
        close_file(fd);
        return open_result::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        failure = {ENOENT, name, "Not a regular file"};
        close_file(fd);
        return open_result::failed;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    log.fd = fd;
    log.length = static_cast<std::uint64_t>(st.st_size);
    if (log.length % record_size != 0) {
        close_user_log(log);
        return open_result::bad_length;
    }
    log.record_count = log.length / record_size;
    return open_result::opened;
}

const user_record* read_next_record(user_log& log, io_failure& failure) {
    if (log.block_position == log.block_fill) {
        // Never read past the records counted at the start, even if the file has grown.
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(log.record_count - log.records_read, log.block.size()));
        static_assert(sizeof(log.block) == read_block_records * record_size);
        const long long got = read_fully(log.fd, reinterpret_cast<unsigned char*>(log.block.data()),
                                         wanted * record_size);
        if (got < 0) {
            failure = {errno, log.name, {}};
            return nullptr;
        }
        if (got < static_cast<long long>(record_size)) {
            failure = {EIO, log.name, "File cut short while it was read"};
            return nullptr;
        }
        log.block_fill = static_cast<std::size_t>(got) / record_size;
        log.block_position = 0;
        log.records_read += log.block_fill;
    }
    return &log.block[log.block_position++];
}

void close_user_log(user_log& log) {
    if (log.fd >= 0) close_file(log.fd);
    log.fd = -1;
}

}  // namespace veltrona
