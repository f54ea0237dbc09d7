#include "userlog/user_log.h"

#include <algorithm>
#include <cerrno>

namespace veltrona {

std::string describe(const io_failure& failure) {
    return "Error " + std::to_string(failure.error_number) + ": " + cause_text(failure) + " (" +
           failure.file + ")";
}

open_result open_user_log(user_log& log, const std::string& name, io_failure& failure) {
    log.name = name;
    log.current = nullptr;
    log.records_read = 0;
    log.block_fill = log.block_position = 0;
    log.file = open_for_reading(name, log.length, failure);
    if (log.file == no_file) return open_result::failed;
    if (log.length % record_size != 0) {
        close_user_log(log);
        return open_result::bad_length;
    }
    log.record_count = log.length / record_size;
    return open_result::opened;
}

std::span<const user_record> read_records(user_log& log, std::size_t most, io_failure& failure) {
    if (log.block_position == log.block_fill) {
        if (log.current != nullptr) {
            log.held = *log.current;
            log.current = &log.held;
        }
        // Never read past the records counted at the start, even if the file has grown.
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(log.record_count - log.records_read, log.block.size()));
        static_assert(sizeof(log.block) == read_block_records * record_size);
        int error = 0;
        const long long got =
            read_fully(log.file, log.block.data()->data(), wanted * record_size, error);
        if (got < 0) {
            failure = {error, log.name, {}};
            return {};
        }
        if (got < static_cast<long long>(record_size)) {
            failure = {EIO, log.name, "File cut short while it was read"};
            return {};
        }
        log.block_fill = static_cast<std::size_t>(got) / record_size;
        log.block_position = 0;
        log.records_read += log.block_fill;
    }
    const std::size_t count = std::min(most, log.block_fill - log.block_position);
    const std::span<const user_record> records(log.block.data() + log.block_position, count);
    log.block_position += count;
    log.current = &records.back();
    return records;
}

void close_user_log(user_log& log) {
    close_file(log.file);
    log.file = no_file;
}

}  // namespace veltrona
