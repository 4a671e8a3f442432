// read_api_record for every record of the service's answers, on any body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <quorvanta/core/api_records.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvanta::core;
    // Every record type reads the same body, so one input exercises every reader. The results are
    // discarded: only crashes, hangs or sanitizer reports count as failures.
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)read_api_record<TokenResponse>(body);
    (void)read_api_record<SessionResponse>(body);
    (void)read_api_record<CadInfo>(body);
    (void)read_api_record<CommunityInfo>(body);
    (void)read_api_record<UnitInfo>(body);
    (void)read_api_record<StatusOption>(body);
    (void)read_api_record<ActionResponse>(body);
    return 0;
}
