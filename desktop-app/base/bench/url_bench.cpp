// URL parsing speed: every web-platform-tests input with its base, and the kinds of addresses
// the program itself parses. Each benchmark reports the time per URL ("per_url"); the
// instructions per URL come from --loops under callgrind (url_instructions.sh).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/url.hpp>

namespace {

using quorvanta::base::parse_url;
using quorvanta::base::Url;

struct Case {
    std::string input;
    std::optional<Url> base;
};

// Inputs whose base parses; lone surrogate escapes are not in this file's inputs.
std::vector<Case> load_wpt_cases() {
    std::vector<Case> cases;
    std::ifstream file(std::string(QUORVANTA_URL_TESTDATA) + "/urltestdata.json", std::ios::binary);
    if (!file) {
        return cases;
    }
    std::stringstream text;
    text << file.rdbuf();
    const auto data = nlohmann::json::parse(text.str(), nullptr, false);
    if (!data.is_array()) {
        return cases;
    }
    for (const auto& row : data) {
        if (!row.is_object()) {
            continue;
        }
        Case entry{row["input"].get<std::string>(), std::nullopt};
        if (row["base"].is_string()) {
            entry.base = parse_url(row["base"].get<std::string>());
            if (!entry.base) {
                continue;
            }
        }
        cases.push_back(std::move(entry));
    }
    return cases;
}

void report_per_url(benchmark::State& state, std::size_t urls) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls));
    state.counters["per_url"] = benchmark::Counter(
        static_cast<double>(urls),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void parse_wpt_inputs(benchmark::State& state) {
    static const std::vector<Case> cases = load_wpt_cases();
    if (cases.empty()) {
        state.SkipWithError("URL test data not found under " QUORVANTA_URL_TESTDATA);
        return;
    }
    for (auto _ : state) {
        for (const auto& entry : cases) {
            auto url = parse_url(entry.input, entry.base ? &*entry.base : nullptr);
            benchmark::DoNotOptimize(url);
        }
    }
    report_per_url(state, cases.size());
}
BENCHMARK(parse_wpt_inputs);

const std::vector<std::string>& program_addresses() {
    static const std::vector<std::string> inputs = {
        "https://app.quorvanta.example/desktop/communities",
        "https://app.quorvanta.example/c/north-county/units/5?view=map",
        "https://app.quorvanta.example/auth/login?next=%2Fc%2Fnorth-county",
        "https://app.quorvanta.example/desktop/signed-out?reason=revoked",
        "https://quorvanta.example/",
        "https://APP.Quorvanta.Example:443/api/desktop/alerts?community=north-county&since=17",
        "quorvanta://localhost/index.html",
        "http://app.localhost/settings.html",
        "quorvanta://auth?code=b3J0aGFuZC1jb2RlLXZhbHVl&state=0123456789abcdefABCDEF_-xyzw",
        "quorvanta://Auth/?state=0123456789abcdefABCDEF_-xyzw&code=c29tZSBjb2Rl#done",
        "mailto:dispatch@quorvanta.example?subject=Shift%20report",
        "tel:+1-555-0100",
        "about:blank",
    };
    return inputs;
}

void parse_program_addresses(benchmark::State& state) {
    const auto& inputs = program_addresses();
    for (auto _ : state) {
        for (const auto& input : inputs) {
            auto url = parse_url(input);
            benchmark::DoNotOptimize(url);
        }
    }
    report_per_url(state, inputs.size());
}
BENCHMARK(parse_program_addresses);

// Parses one set LOOPS times and prints how many URLs one loop holds. Run under callgrind
// with two loop counts, the difference of the instruction counts is that of the extra loops
// alone (start-up and loading cancel out).
int count_loops(std::string_view set, long loops) {
    std::size_t urls = 0;
    if (set == "wpt") {
        const std::vector<Case> cases = load_wpt_cases();
        if (cases.empty()) {
            std::cerr << "URL test data not found under " QUORVANTA_URL_TESTDATA "\n";
            return 1;
        }
        for (long i = 0; i < loops; ++i) {
            for (const auto& entry : cases) {
                auto url = parse_url(entry.input, entry.base ? &*entry.base : nullptr);
                benchmark::DoNotOptimize(url);
            }
        }
        urls = cases.size();
    } else if (set == "program") {
        const auto& inputs = program_addresses();
        for (long i = 0; i < loops; ++i) {
            for (const auto& input : inputs) {
                auto url = parse_url(input);
                benchmark::DoNotOptimize(url);
            }
        }
        urls = inputs.size();
    } else {
        std::cerr << "unknown set " << set << " (wpt or program)\n";
        return 2;
    }
    std::cout << urls << "\n";
    return 0;
}

}  // namespace

//   url_bench [benchmark options]      the timed benchmarks
//   url_bench --loops SET LOOPS         SET (wpt or program) parsed LOOPS times, untimed
int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--loops") {
        return count_loops(argv[2], std::atol(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
