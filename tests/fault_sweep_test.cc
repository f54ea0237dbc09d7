// Every call the program makes fails in turn. An undisturbed run is counted first; then
// each counted call of each function fails at each position, once per failure that fits
// the call, and the run must still keep the earlier report or leave the complete new one,
// say why it failed, and leave nothing behind.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "swept_calls.h"

namespace veltrona::testing {
namespace {

constexpr int short_transfer = VELTRONA_SHORT_TRANSFER;
// A write that moves nothing and reports no error.
constexpr int zero_transfer = VELTRONA_ZERO_TRANSFER;
constexpr int no_hang_ms = 20000;

// The failures tried for each function, from the swept calls' list.
const std::map<std::string, std::vector<int>>& failures_by_function() {
#define VELTRONA_ROW(name, ...) {#name, {__VA_ARGS__}},
    static const std::map<std::string, std::vector<int>> table = {
        VELTRONA_SWEPT_CALLS(VELTRONA_ROW)};
#undef VELTRONA_ROW
    return table;
}

// The steps standard error names, as in "veltrona: VELTRONA.TXT: syncing: cause".
const std::vector<std::string> steps = {"opening",        "creating", "reading",
                                        "writing",        "syncing",  "closing",
                                        "setting access", "renaming", "locking"};

// The step a call's failure is told in, for the calls the program makes in one step only.
const std::map<std::string, std::string> step_of_function = {
    {"read", "reading"},
    {"write", "writing"},
    {"pwrite", "writing"},
    {"fallocate", "writing"},
    {"ftruncate", "writing"},
    {"close", "closing"},
    {"fsync", "syncing"},
    {"fdatasync", "syncing"},
    {"rename", "renaming"},
    {"renameat", "renaming"},
    {"fchmod", "setting access"},
    {"fchown", "setting access"},
    {"lgetxattr", "setting access"},
    {"fsetxattr", "setting access"},
    {"fremovexattr", "setting access"},
    {"flock", "locking"},
    {"readlink", "opening"},
};

// The step a one-line complaint "veltrona: FILE: STEP: cause" names, or "" for none.
std::string step_told(const std::string& complaint) {
    const std::size_t file_end = complaint.find(": ", std::string_view("veltrona: ").size());
    if (file_end == std::string::npos) return {};
    const std::string_view rest = std::string_view(complaint).substr(file_end + 2);
    for (const std::string& step : steps) {
        if (rest.starts_with(step + ": ")) return step;
    }
    return {};
}

bool changes_nothing(int failure) { return failure == EINTR || failure == short_transfer; }

std::string failure_name(int failure) {
    if (failure == short_transfer) return "short transfer";
    if (failure == zero_transfer) return "zero transfer";
    return {strerrorname_np(failure)};
}

// The ways of running the program the sweep covers.
struct setting {
    std::string name;
    std::string log_name;
    std::string report_name;
    bool keys_from_null = false;
    bool screen_to_file = false;  // standard output a file, not a pipe
    // An unprivileged user in a directory it may not write, the report handed to it:
    // the report is rewritten in place.
    bool in_place = false;
};

const std::vector<setting> settings = {
    {"exact names, screen to a pipe", "USERLOG.BBS", "VELTRONA.TXT", false, false},
    {"names in lower case, screen to a pipe", "userlog.bbs", "veltrona.txt", true, false},
    {"exact names, screen to a file", "USERLOG.BBS", "VELTRONA.TXT", true, true},
    {"report rewritten in place", "USERLOG.BBS", "VELTRONA.TXT", true, false, true},
};

constexpr int pause_call = VELTRONA_PAUSE_CALL;  // the call waits while the signal is sent

struct fault {
    std::string function;
    long call = 0;
    int failure = 0;
    int signal = 0;  // for a paused call: the signal that arrives while it waits
};

struct outcome {
    run_output run;
    std::string screen;
    std::string report;
    std::string log;
    std::vector<std::string> names;
    std::string counts;       // "NAME COUNT" lines, for the undisturbed run
    std::string struck_call;  // "NAME K FD" when the fault was made
    std::string trace;        // the fsync and rename calls, in order
};

// The user log of the run: the three users of the worked example.
const std::string& log_bytes() {
    static const std::string bytes = as_bytes(worked_example_records());
    return bytes;
}

// True once `pid` has ended and waits to be collected.
bool has_ended(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(status, line);
    const std::size_t name_end = line.rfind(')');
    return name_end == std::string::npos || line.compare(name_end, 4, ") Z ") == 0;
}

outcome run_with(const setting& how, const fault* planned) {
    scratch_dir dir;
    scratch_dir aside;  // what the run must not see: counts, record, screen file
    dir.write(how.log_name, log_bytes());
    dir.write(how.report_name, earlier_report);
    run_options options{.keys_from_null = how.keys_from_null, .timeout_ms = no_hang_ms};
    std::string library = FAULT_INJECTION_LIBRARY;
    if (how.in_place) {
        // A copy the unprivileged user can load, wherever the build tree lies.
        std::filesystem::copy_file(library, aside.file("library.so"));
        library = aside.file("library.so");
        chmod(dir.file(how.report_name).c_str(), 0666);
        chmod(dir.path.c_str(), 0555);
        options.user = unprivileged_user();
    }
    options.environment = {
        "LD_PRELOAD=" + library,
        // A sanitizer runtime in the program comes after the library.
        "ASAN_OPTIONS=verify_asan_link_order=0", "VELTRONA_FAULT_COUNTS=" + aside.file("counts"),
        "VELTRONA_FAULT_RECORD=" + aside.file("record"),
        "VELTRONA_FAULT_TRACE=" + aside.file("trace"), "VELTRONA_FAULT_GATE=" + aside.path};
    if (planned != nullptr) {
        options.environment.push_back(
            "VELTRONA_FAULT=" + planned->function + " " + std::to_string(planned->call) + " " +
            (planned->failure == short_transfer  ? std::string("short")
             : planned->failure == zero_transfer ? std::string("zero")
             : planned->failure == pause_call    ? std::string("pause")
                                                 : std::to_string(planned->failure)));
    }
    const bool paused = planned != nullptr && planned->failure == pause_call;
    if (paused && (mkfifo(aside.file("gate").c_str(), 0666) != 0 ||
                   chmod(aside.file("gate").c_str(), 0666) != 0))
        ADD_FAILURE() << "cannot make the gate";
    if (how.screen_to_file) {
        aside.write("screen", "");
        options.stdout_file = aside.file("screen");
    }
    // Where core files are allowed, as `ulimit -c unlimited` allows them: the run must
    // still write none.
    if (paused) options.core_size_limit = RLIM_INFINITY;
    outcome result;
    if (paused) {
        // A slow call: the signal arrives while it waits, then it goes on.
        running_veltrona running = start_veltrona(dir, options);
        for (int waited_ms = 0; waited_ms < no_hang_ms && !aside.exists("reached"); ++waited_ms) {
            const timespec pause{0, 1000000L};
            nanosleep(&pause, nullptr);
        }
        kill(running.pid, planned->signal);
        // Open once the call waits at the other end (until then there is no reader),
        // unless the signal ended the run first, as before its handlers are in place.
        for (int waited_ms = 0; waited_ms < no_hang_ms && !has_ended(running.pid); ++waited_ms) {
            const int gate = open(aside.file("gate").c_str(), O_WRONLY | O_NONBLOCK);
            if (gate >= 0) {
                close(gate);
                break;
            }
            const timespec pause{0, 1000000L};
            nanosleep(&pause, nullptr);
        }
        result.run = finish_veltrona(running);
    } else {
        result.run = run_veltrona(dir, options);
    }
    chmod(dir.path.c_str(), 0777);
    result.screen = how.screen_to_file ? aside.read("screen") : result.run.out;
    result.report = dir.read(how.report_name);
    result.log = dir.read(how.log_name);
    result.names = dir.names();
    if (aside.exists("counts")) result.counts = aside.read("counts");
    if (aside.exists("record")) result.struck_call = aside.read("record");
    if (aside.exists("trace")) result.trace = aside.read("trace");
    return result;
}

// What is wrong with the run whose call `f` waited while its signal arrived, or nothing.
// The run ends by that signal, or with exit 0 where the signal came after the last
// console write; either way the report is the earlier one or the complete new one.
std::string judge_signal(const setting& how, const fault& f, const outcome& clean,
                         const outcome& got) {
    std::vector<std::string> wrong;
    const run_output& run = got.run;
    if (run.timed_out) wrong.emplace_back("hung");
    if (got.struck_call.empty()) wrong.emplace_back("the call never waited");
    if (run.core_dumped) wrong.emplace_back("a core file");
    std::vector<std::string> expected_names = {how.log_name, how.report_name};
    std::sort(expected_names.begin(), expected_names.end());
    if (got.names != expected_names)
        wrong.emplace_back("files left: " + ::testing::PrintToString(got.names));
    if (got.log != log_bytes()) wrong.emplace_back("user log changed");
    const bool new_report = got.report == clean.report;
    if (!new_report && got.report != earlier_report)
        wrong.emplace_back("report neither old nor new");
    if (run.signal != f.signal && run.exit_code != 0)
        wrong.emplace_back("exit " + std::to_string(run.exit_code) + ", signal " +
                           std::to_string(run.signal));
    if (run.exit_code == 0 && (!new_report || got.screen != clean.screen))
        wrong.emplace_back("exit 0 without the new report and the complete screen");
    if (wrong.empty()) return {};
    std::string text = how.name + ": " + strsignal(f.signal) + " while " + f.function + " call " +
                       std::to_string(f.call) + " waits:";
    for (const std::string& w : wrong) text += " " + w + ";";
    return text;
}

// What is wrong with the run under `f`, or nothing.
std::string judge(const setting& how, const fault& f, const outcome& clean, const outcome& got) {
    std::vector<std::string> wrong;
    const run_output& run = got.run;
    if (run.timed_out) wrong.emplace_back("hung");
    if (got.struck_call.empty()) wrong.emplace_back("the fault was never made");
    if (run.signal != 0) wrong.emplace_back("ended by signal " + std::to_string(run.signal));
    std::vector<std::string> expected_names = {how.log_name, how.report_name};
    std::sort(expected_names.begin(), expected_names.end());
    if (got.names != expected_names)
        wrong.emplace_back("files left: " + ::testing::PrintToString(got.names));
    if (got.log != log_bytes()) wrong.emplace_back("user log changed");
    const bool new_report = got.report == clean.report;
    if (!new_report && got.report != earlier_report)
        wrong.emplace_back("report neither old nor new");
    if (changes_nothing(f.failure)) {
        if (run.exit_code != 0) wrong.emplace_back("exit " + std::to_string(run.exit_code));
        if (got.screen != clean.screen) wrong.emplace_back("screen differs");
        if (!new_report) wrong.emplace_back("no new report");
        if (!run.err.empty()) wrong.emplace_back("complaint: " + run.err);
    }
    if (run.exit_code == 0) {
        if (!new_report) wrong.emplace_back("exit 0 without the new report");
        if (got.screen != clean.screen) wrong.emplace_back("exit 0 without the complete screen");
    } else if (run.exit_code > 0) {
        // The complaint is one line; it may be missing only when writing it was the fault.
        const bool complaint_struck = got.struck_call.ends_with(" 2\n");
        const bool one_line = run.err.starts_with("veltrona: ") && run.err.ends_with("\n") &&
                              std::count(run.err.begin(), run.err.end(), '\n') == 1;
        if (!one_line && !(complaint_struck && run.err.empty()))
            wrong.emplace_back("exit " + std::to_string(run.exit_code) + " with complaint '" +
                               run.err + "'");
        // A failure names the step it stopped: the one of its call where there is one.
        if (one_line && run.exit_code == 1 && run.err != "veltrona: out of memory\n") {
            const std::string told = step_told(run.err);
            const auto expected = step_of_function.find(f.function);
            if (told.empty())
                wrong.emplace_back("no step named in '" + run.err + "'");
            else if (expected != step_of_function.end() && !complaint_struck &&
                     told != expected->second)
                wrong.emplace_back("step " + told + ", not " + expected->second + ", in '" +
                                   run.err + "'");
        }
    }
    if (wrong.empty()) return {};
    std::string text = how.name + ": " + f.function + " call " + std::to_string(f.call) + " " +
                       failure_name(f.failure) + ":";
    for (const std::string& w : wrong) text += " " + w + ";";
    return text;
}

std::map<std::string, long> parse_counts(const std::string& text) {
    std::map<std::string, long> counts;
    std::istringstream in(text);
    std::string name;
    long count = 0;
    while (in >> name >> count) counts[name] += count;
    return counts;
}

// Runs `faults` a few at a time (they are independent, and this keeps the sweep short) and reports
// each problem `judged` finds.
template <typename Judge>
void run_all(const setting& how, const outcome& clean, const std::vector<fault>& faults,
             Judge judged) {
    std::vector<std::string> problems(faults.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    cpu_set_t usable;
    const int cpus = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    const unsigned worker_count = static_cast<unsigned>(std::clamp(cpus, 1, 8));
    for (unsigned w = 0; w < worker_count; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < faults.size(); i = next++)
                problems[i] = judged(how, faults[i], clean, run_with(how, &faults[i]));
        });
    }
    for (std::thread& t : workers) t.join();
    for (const std::string& p : problems) {
        if (!p.empty()) ADD_FAILURE() << p;
    }
}

TEST(FaultSweep, EveryCallFailsAtEveryPositionAndNothingIsLost) {
    // Under qemu's user mode the preloaded library would be loaded into the emulator,
    // not into the program it runs.
    if (testing::emulated()) GTEST_SKIP() << "the calls of an emulated program cannot be failed";
    long tried = 0;
    std::map<std::string, long> positions;  // per function, over every setting
    for (const setting& how : settings) {
        SCOPED_TRACE(how.name);
        const outcome clean = run_with(how, nullptr);
        ASSERT_EQ(clean.run.exit_code, 0) << clean.run.err;
        ASSERT_EQ(clean.names.size(), 2u);
        ASSERT_NE(clean.report, earlier_report);
        ASSERT_TRUE(clean.screen.ends_with("Done.\n")) << clean.screen;
        const std::map<std::string, long> counts = parse_counts(clean.counts);
        ASSERT_FALSE(counts.empty()) << "the library counted nothing";

        std::vector<fault> faults;
        for (const auto& [function, count] : counts) {
            const auto known = failures_by_function().find(function);
            ASSERT_NE(known, failures_by_function().end()) << function;
            positions[function] += count;
            for (long call = 1; call <= count; ++call) {
                for (const int failure : known->second) faults.push_back({function, call, failure});
            }
        }
        tried += static_cast<long>(faults.size());

        run_all(how, clean, faults, judge);
    }
    std::string figure;
    long position_count = 0;
    for (const auto& [function, count] : positions) {
        figure += " " + function + " " + std::to_string(count) + ",";
        position_count += count;
    }
    std::cout << "[ sweep    ] " << positions.size() << " functions, " << position_count
              << " positions over " << settings.size() << " settings, " << tried
              << " faulted runs; positions:" << figure << "\n";
}

// A slow disk opens windows for signals nobody expects: each call of the run waits in
// turn while one of the signals that end a run arrives, for the new file and for the
// rewrite in place alike. Seven of them, and one more of the system's range in turn,
// wait at every call; the whole range waits at one call of each stage where a signal is
// treated differently: the scan (the first read), the replacement, where every signal
// is held back (the last write of the report: in place, the one over the earlier
// report), and the last write of the screen, after
// which exit 0 is right. The signal's number matters only through what the program does
// with it, which those three stages show; any other call of a stage treats it alike.
TEST(FaultSweep, SignalWhileAnyCallWaitsLosesNothing) {
    if (testing::emulated()) GTEST_SKIP() << "the calls of an emulated program cannot be slowed";
    const int signals[] = {SIGTERM, SIGUSR1, SIGALRM, SIGHUP, SIGUSR2, SIGPROF, SIGINT};
    const std::vector<int> range = signals_that_end_a_run();
    ASSERT_FALSE(range.empty());
    for (const setting& how : {settings.front(), settings.back()}) {
        SCOPED_TRACE(how.name);
        const outcome clean = run_with(how, nullptr);
        ASSERT_EQ(clean.run.exit_code, 0) << clean.run.err;
        const std::map<std::string, long> counts = parse_counts(clean.counts);
        std::vector<fault> faults;
        std::size_t turn = 0;
        for (const auto& [function, count] : counts) {
            if (function == "malloc") continue;  // the wait itself allocates
            for (long call = 1; call <= count; ++call) {
                for (const int signal : signals)
                    faults.push_back({function, call, pause_call, signal});
                faults.push_back({function, call, pause_call, range[turn++ % range.size()]});
            }
        }
        ASSERT_FALSE(faults.empty());
        ASSERT_TRUE(counts.contains("read") && counts.contains("pwrite") &&
                    counts.contains("write"));
        const std::pair<std::string, long> stages[] = {
            {"read", 1}, {"pwrite", counts.at("pwrite")}, {"write", counts.at("write")}};
        for (const auto& [function, call] : stages) {
            for (const int signal : range) faults.push_back({function, call, pause_call, signal});
        }
        std::cout << "[ signals  ] " << how.name << ": " << faults.size() << " runs, "
                  << range.size() << " signals in the range\n";
        run_all(how, clean, faults, judge_signal);
    }
}

// In the undisturbed run, the new file is synced before it takes the report's name and
// the directory after; rewritten in place, the report is synced last. A power loss then
// finds the earlier report or the new one, never an empty file under the name.
TEST(FaultSweep, ReportAndThenItsDirectoryAreSyncedBeforeTheRunEnds) {
    if (testing::emulated()) GTEST_SKIP() << "the calls of an emulated program cannot be seen";
    for (const setting& how : {settings.front(), settings.back()}) {
        SCOPED_TRACE(how.name);
        const outcome clean = run_with(how, nullptr);
        ASSERT_EQ(clean.run.exit_code, 0) << clean.run.err;
        std::vector<std::vector<std::string>> calls;
        std::istringstream lines(clean.trace);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            calls.emplace_back();
            for (std::string word; words >> word;) calls.back().push_back(word);
        }
        ASSERT_FALSE(calls.empty()) << "nothing was synced";
        const auto ends_with = [](const std::string& path, const std::string& tail) {
            return path.ends_with("/" + tail);
        };
        if (how.in_place) {
            EXPECT_EQ(calls.back()[0], "fsync");
            EXPECT_TRUE(ends_with(calls.back().at(1), how.report_name)) << clean.trace;
            continue;
        }
        const auto rename = std::find_if(calls.begin(), calls.end(),
                                         [](const auto& c) { return c[0] == "rename"; });
        ASSERT_NE(rename, calls.end()) << clean.trace;
        const std::string temporary = rename->at(1);
        EXPECT_EQ(rename->at(2), how.report_name);
        const auto file_synced = std::find_if(calls.begin(), rename, [&](const auto& c) {
            return c[0] == "fsync" && ends_with(c.at(1), temporary);
        });
        EXPECT_NE(file_synced, rename) << "the new file is not synced before the rename\n"
                                       << clean.trace;
        const auto directory_synced = std::find_if(rename, calls.end(), [](const auto& c) {
            return c[0] == "fsync" && c.at(1).find("/veltrona-test-") != std::string::npos &&
                   c.at(1).rfind('/') < c.at(1).find("veltrona-test-");
        });
        EXPECT_NE(directory_synced, calls.end()) << "the directory is not synced after the rename\n"
                                                 << clean.trace;
    }
}

// --- Limits on the address space -----------------------------------------------------

// The peak virtual size of a run, in bytes, as the run itself last saw it.
std::uint64_t peak_of_run(const scratch_dir& dir) {
    scratch_dir aside;
    const run_output run =
        run_veltrona(dir, {.keys_from_null = true,
                           .environment = {"LD_PRELOAD=" FAULT_INJECTION_LIBRARY,
                                           "VELTRONA_FAULT_PEAK=" + aside.file("peak")}});
    EXPECT_EQ(run.exit_code, 0);
    std::istringstream line(aside.exists("peak") ? aside.read("peak") : "");
    std::string label;
    std::uint64_t kib = 0;
    line >> label >> kib;
    return kib * 1024;
}

TEST(MemoryLimit, TwiceThePeakIsEnoughAndLessFailsCleanly) {
#if VELTRONA_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime reserves more address space than any limit allows";
#endif
    // The emulator reserves the guest's whole address space for itself.
    if (testing::emulated()) GTEST_SKIP() << "an address-space limit binds the emulator";
    scratch_dir dir;
    make_sample_log(dir, "USERLOG.BBS", 2000);
    const run_output clean = run_veltrona(dir, {.keys_from_null = true});
    ASSERT_EQ(clean.exit_code, 0);
    const std::string report = dir.read("VELTRONA.TXT");
    const std::uint64_t peak = peak_of_run(dir);
    ASSERT_GT(peak, 0u);

    dir.write("VELTRONA.TXT", earlier_report);
    const run_output roomy =
        run_veltrona(dir, {.keys_from_null = true, .address_space_limit = 2 * peak});
    EXPECT_EQ(roomy.exit_code, 0) << roomy.err;
    EXPECT_EQ(roomy.out, clean.out);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), report);

    // Downwards from the peak until the system cannot even load the program: every
    // run either succeeds in full or fails with one line, keeping the earlier report.
    int clean_failures = 0;
    for (std::uint64_t limit = peak; limit > peak / 2; limit -= std::uint64_t{32} * 1024) {
        SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " KiB");
        dir.write("VELTRONA.TXT", earlier_report);
        const run_output run =
            run_veltrona(dir, {.keys_from_null = true, .address_space_limit = limit});
        // The loader's refusal, before the program runs: its libraries or its first
        // thread's TLS block could not be mapped.
        if (run.exit_code == 127 &&
            (run.err.find("error while loading shared libraries") != std::string::npos ||
             run.err.find("cannot allocate TLS data structures") != std::string::npos))
            break;
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
        if (run.exit_code == 0) {
            EXPECT_EQ(run.out, clean.out);
            EXPECT_EQ(dir.read("VELTRONA.TXT"), report);
        } else {
            ++clean_failures;
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.err, "veltrona: out of memory\n");
            EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        }
    }
    EXPECT_GT(clean_failures, 0) << "no limit made the run itself run short";
}

}  // namespace
}  // namespace veltrona::testing
