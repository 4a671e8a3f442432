// Reading and writing a settings-sized record, and a wide service answer.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/base/json.hpp>

namespace {

namespace base = quorvanta::base;
using base::JsonPresence;

struct Entry {
    std::string id;
    std::string combo;
};
constexpr auto json_record_spec(base::JsonTag<Entry>) {
    return base::json_record<Entry>("Entry", base::json_field("id", &Entry::id),
                                    base::json_field("combo", &Entry::combo));
}

struct Document {
    std::optional<std::string> name;
    std::int64_t now = 0;
    std::map<std::string, std::vector<Entry>> groups;
};
constexpr auto json_record_spec(base::JsonTag<Document>) {
    return base::json_record<Document>(
        "Document", base::json_field("name", &Document::name, JsonPresence::defaulted),
        base::json_field("now", &Document::now),
        base::json_field("groups", &Document::groups, JsonPresence::defaulted));
}

std::string document_text(int groups, int entries) {
    Document document{"sample", 42, {}};
    for (int g = 0; g < groups; ++g) {
        auto& list = document.groups["community-" + std::to_string(g)];
        for (int e = 0; e < entries; ++e) {
            list.push_back({"status-" + std::to_string(e), "Ctrl+Alt+F" + std::to_string(e % 12)});
        }
    }
    return base::write_json_record_pretty(document);
}

void read_record_text(benchmark::State& state) {
    const std::string text = document_text(static_cast<int>(state.range(0)), 12);
    for (auto _ : state) {
        auto document = base::read_json_record_text<Document>(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_record_text)->Arg(1)->Arg(100);

void read_json_text(benchmark::State& state) {
    const std::string text = document_text(static_cast<int>(state.range(0)), 12);
    for (auto _ : state) {
        auto json = base::read_json_text(text);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_json_text)->Arg(1)->Arg(100);

void write_record_pretty(benchmark::State& state) {
    const auto document = base::read_json_record_text<Document>(document_text(10, 12));
    for (auto _ : state) {
        auto text = base::write_json_record_pretty(*document);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(write_record_pretty);

}  // namespace

BENCHMARK_MAIN();
