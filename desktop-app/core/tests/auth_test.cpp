/*
 * Tests the sign-in pieces: a fresh verifier, challenge and state, random tokens, SHA-256 in
 * unpadded base64url, the authorize URL, the callback parser that gives the code only for the
 * expected state, non_empty, and how API error bodies map to ApiError by status. The callback and
 * error tables fix the exact rules for case, repeats, encoding and nesting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <quorvanta/core/auth.hpp>

namespace quorvanta::core {
namespace {

// Only the unpadded base64url alphabet passes, so any "=" padding fails.
bool is_base64url(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// Lengths follow from unpadded base64url: 48 random bytes give 64 characters, a 32-byte digest
// gives 43, and 24 bytes give 32. The challenge must be the digest of the verifier, and two calls
// must differ.
TEST(SignInChallenge, IsFreshBase64urlOfTheRightLengths) {
    const SignInChallenge first = new_sign_in_challenge();
    const SignInChallenge second = new_sign_in_challenge();
    for (const SignInChallenge* c : {&first, &second}) {
        EXPECT_EQ(c->verifier.size(), 64u);
        EXPECT_EQ(c->challenge.size(), 43u);
        EXPECT_EQ(c->state.size(), 32u);
        EXPECT_TRUE(is_base64url(c->verifier) && is_base64url(c->challenge) &&
                    is_base64url(c->state));
        EXPECT_EQ(c->challenge, sha256_b64url(c->verifier));
    }
    EXPECT_NE(first.verifier, second.verifier);
    EXPECT_NE(first.state, second.state);
}

// The state travels in the browser's address: no piece of it may come from the verifier
// (or the challenge derived from it). Eight characters are 48 random bits, so fresh
// values share such a piece by chance about once in 10^11 challenges.
TEST(SignInChallenge, StateSharesNoPieceOfTheVerifierOrTheChallenge) {
    constexpr std::size_t k_piece = 8;
    for (int round = 0; round < 8; ++round) {
        const SignInChallenge c = new_sign_in_challenge();
        SCOPED_TRACE(c.verifier + " " + c.state);
        std::vector<std::string> shared;
        // Tries each 8-character window of the state: 25 windows for a 32-character state.
        for (std::size_t at = 0; at + k_piece <= c.state.size(); ++at) {
            const std::string piece = c.state.substr(at, k_piece);
            if (c.verifier.find(piece) != std::string::npos ||
                c.challenge.find(piece) != std::string::npos) {
                shared.push_back(piece);
            }
        }
        // Comparing with an empty vector prints every shared piece when it fails.
        EXPECT_EQ(shared, std::vector<std::string>{});
    }
}

// The length is 4n/3 rounded up with no padding: 1 byte gives 2 characters, 24 give 32 and 48 give
// 64; zero bytes give an empty text.
TEST(RandomToken, HasTheEncodedLength) {
    EXPECT_EQ(random_token(0), "");
    EXPECT_EQ(random_token(1).size(), 2u);
    EXPECT_EQ(random_token(24).size(), 32u);
    EXPECT_EQ(random_token(48).size(), 64u);
}

TEST(Sha256B64url, MatchesKnownDigests) {
    // RFC 7636 appendix B: the S256 challenge of its example verifier.
    EXPECT_EQ(sha256_b64url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Empty input is hashed too, giving the full 43 characters.
    EXPECT_EQ(sha256_b64url(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(AuthorizeUrl, JoinsTheTrimmedOriginAndTheEncodedPairsInOrder) {
    // Fields are verifier, challenge and state in that order; the verifier is not put in the URL.
    const SignInChallenge c{"v", "CH-_", "ST"};
    const std::string expected =
        "https://cad.example/desktop/authorize?challenge=CH-_&state=ST&device=Front+Desk+PC+%232";
    EXPECT_EQ(authorize_url("https://cad.example", c, "Front Desk PC #2"), expected);
    // One or two trailing slashes on the origin are trimmed before "/desktop/authorize".
    EXPECT_EQ(authorize_url("https://cad.example/", c, "Front Desk PC #2"), expected);
    EXPECT_EQ(authorize_url("https://cad.example//", c, "Front Desk PC #2"), expected);
    // The device name is form-encoded: space gives "+", "&", "=", "+" and "~" are percent-encoded,
    // é becomes its UTF-8 bytes %C3%A9, and "*", "-", ".", "_" stay as they are.
    EXPECT_EQ(authorize_url("https://cad.example", c, "a&b=c+d\u00e9*-._~"),
              "https://cad.example/desktop/authorize?challenge=CH-_&state=ST&device="
              "a%26b%3Dc%2Bd%C3%A9*-._%7E");
}

// Scheme and host ignore case, while port, user info and fragment are ignored; the path may be
// empty or one slash. Names and values are percent-decoded with "+" as space; the last code wins
// and the last state is the one compared. State must match exactly, an empty expected state never
// matches, and an empty or missing code gives nothing.
TEST(ParseSignInCallback, GivesTheCodeOnlyForTheExpectedState) {
    struct Case {
        std::string url;
        std::string expected_state;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"quorvanta://auth?code=C1&state=S1", "S1", "C1"},
        {"QUORVANTA://AUTH?code=C1&state=S1", "S1", "C1"},
        {"Quorvanta://Auth/?code=C1&state=S1", "S1", "C1"},
        {"quorvanta://auth?state=S1&code=C1", "S1", "C1"},
        {"quorvanta://auth:8080?code=C1&state=S1", "S1", "C1"},
        {"quorvanta://user:pw@auth?code=C1&state=S1", "S1", "C1"},
        {"quorvanta://auth?code=C1&state=S1#frag", "S1", "C1"},
        {"quorvanta://auth?code=a+b%2Fc&state=S1", "S1", "a b/c"},
        {"quorvanta://auth?%63ode=C1&state=S1", "S1", "C1"},
        {"quorvanta://auth?code=C1&code=C2&state=S1", "S1", "C2"},
        {"quorvanta://auth?state=S0&state=S1&code=C1", "S1", "C1"},
        {"quorvanta://auth?&&x=1&code=C1&&state=S1&", "S1", "C1"},

        {"quorvanta://auth?state=S1&state=S0&code=C1", "S1", std::nullopt},
        {"quorvanta://auth?code=C1&state=s1", "S1", std::nullopt},
        {"quorvanta://auth?code=C1&state=S1x", "S1", std::nullopt},
        {"quorvanta://auth/callback?code=C1&state=S1", "S1", std::nullopt},
        {"quorvanta://auth//?code=C1&state=S1", "S1", std::nullopt},
        {"quorvanta:auth?code=C1&state=S1", "S1", std::nullopt},
        {"quorvanta:///auth?code=C1&state=S1", "S1", std::nullopt},
        {"quorvanta://other?code=C1&state=S1", "S1", std::nullopt},
        {"quorvanta://auth.x?code=C1&state=S1", "S1", std::nullopt},
        {"https://auth?code=C1&state=S1", "S1", std::nullopt},
        {"quorvantax://auth?code=C1&state=S1", "S1", std::nullopt},
        {"quorvanta://auth?code=C1", "S1", std::nullopt},
        {"quorvanta://auth?code=C1&state=", "S1", std::nullopt},
        {"quorvanta://auth?code=C1&state=", "", std::nullopt},
        {"quorvanta://auth?code=C1&state", "", std::nullopt},
        {"quorvanta://auth?code=C1&state=S1", "", std::nullopt},
        {"quorvanta://auth?state=S1", "S1", std::nullopt},
        {"quorvanta://auth?code=&state=S1", "S1", std::nullopt},
        {"quorvanta://auth?code&state=S1", "S1", std::nullopt},
        {"quorvanta://auth?Code=C1&state=S1", "S1", std::nullopt},
        {"quorvanta://auth", "S1", std::nullopt},
        {"", "S1", std::nullopt},
        {"not a url", "S1", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.url + " expecting state " + row.expected_state);
        EXPECT_EQ(parse_sign_in_callback(row.url, row.expected_state), row.code);
    }
}

// Only a missing or empty text becomes none; white space counts as content.
TEST(NonEmpty, KeepsOnlyAPresentNonEmptyText) {
    EXPECT_EQ(non_empty(std::nullopt), std::nullopt);
    EXPECT_EQ(non_empty(""), std::nullopt);
    EXPECT_EQ(non_empty(" "), " ");
}

// Status 401 gives Revoked only for an object whose "error" is exactly "revoked", otherwise
// Unauthorized; 403 gives Banned only for "banned", otherwise Http; every other status is Http.
// The body may have white space around it, but a BOM, trailing text, the wrong case or nesting too
// deep makes it unreadable, and the fallback is used. With a duplicate "error", the last value
// counts.
TEST(ClassifyApiError, ReadsTheErrorMemberOfTheBodyByStatus) {
    struct Case {
        std::uint16_t status;
        std::string body;
        ApiError kind;
    };
    // 126 arrays plus the object make 127 levels, yet the top value is an array, so it still falls
    // back to Unauthorized.
    const std::string deep_ok =
        std::string(126, '[') + R"({"error":"revoked"})" + std::string(126, ']');
    const std::string too_deep = "[" + deep_ok + "]";
    const Case cases[] = {
        {401, R"({"error":"revoked"})", ApiError::Revoked},
        {401, " \r\n\t{\"error\":\"revoked\",\"x\":[1]} \n", ApiError::Revoked},
        {401, R"({"error":"Revoked"})", ApiError::Unauthorized},
        {401, R"({"error":" revoked"})", ApiError::Unauthorized},
        {401, R"({"error":"revoked"} {})", ApiError::Unauthorized},
        {401, R"({"error":"revoked"}x)", ApiError::Unauthorized},
        {401, R"({"error":"expired"})", ApiError::Unauthorized},
        {401, R"({"error":null})", ApiError::Unauthorized},
        {401, R"({"error":1})", ApiError::Unauthorized},
        {401, R"(["revoked"])", ApiError::Unauthorized},
        {401, R"("revoked")", ApiError::Unauthorized},
        {401, "<html>Unauthorized</html>", ApiError::Unauthorized},
        {401, "", ApiError::Unauthorized},
        {401, "\xEF\xBB\xBF{\"error\":\"revoked\"}", ApiError::Unauthorized},
        {401, R"({"error":"x","error":"revoked"})", ApiError::Revoked},
        {401, R"({"deep":)" + deep_ok + R"(,"error":"revoked"})", ApiError::Unauthorized},
        {401, deep_ok, ApiError::Unauthorized},
        {403, R"({"error":"banned"})", ApiError::Banned},
        {403, R"({"error":"Banned"})", ApiError::Http},
        {403, R"({"error":"revoked"})", ApiError::Http},
        {403, "", ApiError::Http},
        {500, R"({"error":"revoked"})", ApiError::Http},
        {500, R"({"error":"banned"})", ApiError::Http},
        {404, "", ApiError::Http},
        {300, "", ApiError::Http},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::to_string(row.status) + " " + row.body.substr(0, 60));
        EXPECT_EQ(classify_api_error(row.status, row.body), row.kind);
    }
}

TEST(ClassifyApiError, ReadsBodiesNestedUpTo127Levels) {
    // The error object itself is one level: 126 arrays around it make 127 open at once.
    const auto nested = [](int arrays) {
        return R"({"error":"revoked","x":)" + std::string(arrays, '[') + std::string(arrays, ']') +
               "}";
    };
    EXPECT_EQ(classify_api_error(401, nested(126)), ApiError::Revoked);
    // One level too many makes the whole body unreadable, even though "error" came before the deep
    // member.
    EXPECT_EQ(classify_api_error(401, nested(127)), ApiError::Unauthorized);
}

// The numeric tags and the one-byte size are fixed; changing the enum's order or underlying type
// fails here.
TEST(ApiError, KeepsItsTags) {
    EXPECT_EQ(static_cast<int>(ApiError::Revoked), 0);
    EXPECT_EQ(static_cast<int>(ApiError::Unauthorized), 1);
    EXPECT_EQ(static_cast<int>(ApiError::Banned), 2);
    EXPECT_EQ(static_cast<int>(ApiError::Network), 3);
    EXPECT_EQ(static_cast<int>(ApiError::Http), 4);
    EXPECT_EQ(sizeof(ApiError), 1u);
}

}  // namespace
}  // namespace quorvanta::core
