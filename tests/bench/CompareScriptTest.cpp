// bench/compare.sh against a baseline, on Google Benchmark JSON written by the test (no
// benchmark runs): which figures it calls regressions, and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace corvilux::test {
namespace {

struct Entry {
    std::string name;
    double cpuTime;     // in unit
    const char* unit;
    double rate;        // x_realtime; 0 for none
};

// The medians of a run with repetitions, as the benchmark library writes them (with the
// mean beside each, which must be ignored).
void writeRun(const std::string& path, const std::vector<Entry>& entries) {
    std::ofstream out(path);
    out << "{\n  \"context\": {\n    \"date\": \"2026-12-18T13:28:58+00:00\",\n    \"caches\": [\n      {\n"
           "        \"type\": \"Data\",\n        \"level\": 1\n      }\n    ]\n  },\n  \"benchmarks\": [\n";
    bool first = true;
    for (const Entry& e : entries) {
        for (const char* aggregate : {"mean", "median"}) {
            const double scale = std::string(aggregate) == "mean" ? 3.0 : 1.0; // means far off
            if (!first) out << ",\n";
            first = false;
            out << "    {\n      \"name\": \"" << e.name << "_" << aggregate << "\",\n      \"run_name\": \"" << e.name
                << "\",\n      \"run_type\": \"aggregate\",\n      \"repetitions\": 5,\n      \"aggregate_name\": \""
                << aggregate << "\",\n      \"real_time\": " << e.cpuTime * scale << ",\n      \"cpu_time\": "
                << e.cpuTime * scale << ",\n      \"time_unit\": \"" << e.unit << "\"";
            if (e.rate > 0) out << ",\n      \"x_realtime\": " << e.rate / scale;
            out << ",\n      \"label\": \"tablet, 10 tones\"\n    }";
        }
    }
    out << "\n  ]\n}\n";
}

void writeAll(const TempDir& dir, const std::string& folder, const std::vector<Entry>& receiver,
              const std::vector<Entry>& app) {
    std::filesystem::create_directories(dir.file(folder));
    writeRun(dir.file(folder + "/receiver_bench.json"), receiver);
    writeRun(dir.file(folder + "/transmitter_bench.json"), {{"encodeLines/vis:44", 40.0, "us", 9000}});
    writeRun(dir.file(folder + "/app_bench.json"), app);
}

struct Result {
    int status;
    std::string report;
};

Result compare(const TempDir& dir) {
    const std::string command = "bash '" CORVILUX_SOURCE_DIR "/bench/compare.sh' --compare-only '" + dir.file("run") +
                                "' --baseline '" + dir.file("baseline") + "' >'" + dir.file("out.txt") + "' 2>&1";
    const int raw = std::system(command.c_str());
    std::ifstream in(dir.file("out.txt"));
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

std::string lineOf(const std::string& report, const std::string& name) {
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.find(name + " ") != std::string::npos) return line;
    return "";
}

const std::vector<Entry> kReceiver{{"headerSearch/0", 150.0, "us", 1500},
                                   {"receiving/94/min_time:2.000", 300.0, "us", 3000}};
const std::vector<Entry> kApp{{"BM_CanvasRedrawPD290/tablet", 0.40, "ms", 0}};

TEST(BenchCompare, FiguresWithinTenPercentPass) {
    TempDir dir;
    writeAll(dir, "baseline", kReceiver, kApp);
    // 9 % slower rate, 9 % more time, and faster figures.
    writeAll(dir, "run", {{"headerSearch/0", 150.0, "us", 1365}, {"receiving/94/min_time:2.000", 300.0, "us", 3900}},
             {{"BM_CanvasRedrawPD290/tablet", 0.4396, "ms", 0}});
    const Result r = compare(dir);
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report.find("REGRESSION"), std::string::npos) << r.report;
    EXPECT_NE(lineOf(r.report, "headerSearch/0").find("91.0%"), std::string::npos) << r.report;
    EXPECT_NE(lineOf(r.report, "BM_CanvasRedrawPD290/tablet").find("91.0%"), std::string::npos) << r.report;
}

TEST(BenchCompare, AFigureMoreThanTenPercentBelowIsARegression) {
    struct Case {
        const char* what;
        std::vector<Entry> receiver, app;
        const char* regressed;
    } cases[] = {
        {"a rate 11 % lower",
         {{"headerSearch/0", 150.0, "us", 1335}, {"receiving/94/min_time:2.000", 300.0, "us", 3000}}, kApp,
         "headerSearch/0"},
        {"a time 12 % longer", kReceiver, {{"BM_CanvasRedrawPD290/tablet", 0.455, "ms", 0}},
         "BM_CanvasRedrawPD290/tablet"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeAll(dir, "baseline", kReceiver, kApp);
        writeAll(dir, "run", c.receiver, c.app);
        const Result r = compare(dir);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.report;
        EXPECT_NE(lineOf(r.report, c.regressed).find("REGRESSION"), std::string::npos) << c.what << "\n" << r.report;
        EXPECT_EQ(lineOf(r.report, "encodeLines/vis:44").find("REGRESSION"), std::string::npos) << r.report;
    }
}

// A benchmark of the baseline that no longer runs fails the comparison; a new one is listed.
TEST(BenchCompare, MissingBenchmarkFailsAndNewOneIsListed) {
    TempDir dir;
    writeAll(dir, "baseline", kReceiver, kApp);
    writeAll(dir, "run", {{"headerSearch/0", 150.0, "us", 1500}, {"headerSearch/1", 120.0, "us", 2000}}, kApp);
    const Result r = compare(dir);
    EXPECT_EQ(r.status, 1) << r.report;
    EXPECT_NE(lineOf(r.report, "receiving/94/min_time:2.000").find("MISSING"), std::string::npos) << r.report;
    EXPECT_NE(lineOf(r.report, "headerSearch/1").find("NEW"), std::string::npos) << r.report;
}

} // namespace
} // namespace corvilux::test
