#include "userlog/user_log.h"

#include <algorithm>

namespace veltrona {

open_result open_user_log(user_log& log, const std::string& name, sys_error& failure) {
    log.name = name;
    log.records_read = 0;
    log.block_fill = log.block_position = 0;
    log.cut_inside_record = false;
    result<file> opened = open_for_reading(name);
    if (!opened) {
        failure = std::move(opened).error();
        return open_result::failed;
    }
    log.log_file = std::move(*opened);
    const result<std::uint64_t> length = file_length(log.log_file, name);
    if (!length) {
        failure = length.error();
        close_user_log(log);
        return open_result::failed;
    }
    log.length = *length;
    if (log.length % record_size != 0) {
        close_user_log(log);
        return open_result::bad_length;
    }
    log.record_count = log.length / record_size;
    return open_result::opened;
}

std::span<const user_record> read_records(user_log& log, std::size_t most, sys_error& failure) {
    if (log.block_position == log.block_fill) {
        if (log.block_position > 0) log.held = log.block[log.block_position - 1];
        log.block_fill = log.block_position = 0;
        // Never read past the records counted at the start, even if the file has grown.
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(log.record_count - log.records_read, log.block.size()));
        static_assert(sizeof(log.block) == read_block_records * record_size);
        const std::span<unsigned char> into(log.block.data()->data(), wanted * record_size);
        // The read stops early only at the end of the file, so a part of a record means
        // the file was cut there: should it grow again, the next read would start inside
        // a record.
        const result<std::size_t> got = log.cut_inside_record
                                            ? result<std::size_t>(std::size_t{0})
                                            : read_fully(log.log_file, into, log.name);
        if (!got) {
            failure = got.error();
            return {};
        }
        log.cut_inside_record = *got % record_size != 0;
        if (*got < record_size) {
            failure = {0, log.name, failure_kind::cut_short, failed_step::reading};
            return {};
        }
        log.block_fill = *got / record_size;
        log.records_read += log.block_fill;
    }
    const std::size_t count = std::min(most, log.block_fill - log.block_position);
    const std::span<const user_record> records(log.block.data() + log.block_position, count);
    log.block_position += count;
    return records;
}

const user_record* current_record(const user_log& log) {
    if (log.block_position > 0) return &log.block[log.block_position - 1];
    return log.records_read > 0 ? &log.held : nullptr;
}

void close_user_log(user_log& log) {
    // Nothing was written, so a failed close loses nothing.
    (void)close_file(log.log_file);
}

}  // namespace veltrona
