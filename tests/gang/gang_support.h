// What the tests of orv-gang as a program share: the programs, a run of
// the gang with its output in files, and reading the files it leaves.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "tests/support/test_process.h"

namespace gangtest {

inline const std::string ORV = ORV_PROGRAM;
inline const std::string GANG = ORV_GANG_PROGRAM;
inline const std::string MODEM = ORV_MODEM_PROGRAM;
inline const std::string CODE_IMAGE = ORV_CODE_IMAGE;
inline const std::string LOADER_IMAGE = ORV_LOADER_IMAGE;

using testproc::lines_of;
using testproc::now_ms;
using testproc::pause_ms;
using testproc::slurp;

inline json::Value read_json(const std::string& path) {
    json::Value v;
    std::string error;
    EXPECT_TRUE(json::read(slurp(path), v, error)) << path << ": " << error;
    return v;
}

// The port's entry in a results file, or a null value.
inline const json::Value& port_entry(const json::Value& results, const std::string& port) {
    static const json::Value none;
    for (const json::Value& p : results.at("ports"))
        if (p.at("port").get<std::string>() == port) return p;
    return none;
}

// The last line of a run report: how orv itself said the run ended.
inline json::Value report_end(const std::string& path) {
    json::Value end;
    for (const std::string& l : lines_of(slurp(path))) {
        json::Value v;
        std::string error;
        if (json::read(l, v, error) && json::string_or(v, "event", "") == "end") end = v;
    }
    return end;
}

// orv alone on one port, with its report: what a run by itself says.
inline json::Value alone(const std::string& port, const std::vector<std::string>& switches,
                         const std::vector<std::string>& env, const std::string& dir) {
    testproc::Process p;
    testproc::StartOptions o;
    o.out_path = dir + "/alone.out";
    o.err_path = dir + "/alone.err";
    o.dir = dir;
    std::vector<std::string> argv = {ORV};
    argv.insert(argv.end(), switches.begin(), switches.end());
    std::vector<std::string> e = env;
    e.push_back("ORV_COM2=" + port);
    e.push_back("ORV_REPORT=" + dir + "/alone.jsonl");
    EXPECT_TRUE(testproc::start(p, argv, e, o));
    EXPECT_TRUE(p.wait(120000)) << "orv alone on " << port << " did not end";
    return report_end(dir + "/alone.jsonl");
}

} // namespace gangtest
