#include "planning/remote_planner_client.h"

#include "support/loopback_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using Json = nlohmann::json;
using Case = RemotePlannerErrorCase;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// The planning service: a loopback server giving every request the same
// reply. Plain HTTP is what the configuration accepts for a loopback host, so
// the client under test is the product's.
LoopbackServer service(int status, std::string body) {
    return LoopbackServer([status, body](const RecordedRequest&) { return Reply{status, body}; });
}

Json session() {
    return Json::parse(R"({"project":"Club Night","liveVersion":"12.1","tempo":126,"key":null,"signature":"4/4",
                          "tracks":[{"name":"Kick"},{"name":"Bass"}],"clips":5,"selectedTrack":"Bass",
                          "revision":17,"projectScale":"A minor","currentTime":32,"secret":"not sent"})");
}

const char* const planReply = R"({"plan":{"planId":"R1","title":"Tempo","intent":"Régler le tempo.",
    "expectedRevision":17,"source":"remote-planner","actions":[{"id":"S1","command":"tempo.set","title":"Tempo",
    "detail":"128 BPM.","mode":"write","reversible":false,"tempo":128}]}})";

std::optional<Case> configurationFailure(const RemotePlannerConfiguration& configuration) {
    try {
        RemotePlannerClient client(configuration);
        return std::nullopt;
    } catch (const RemotePlannerError& error) {
        return error.kind();
    }
}

template <typename F>
std::optional<Case> failureOf(F&& call) {
    try {
        call();
        return std::nullopt;
    } catch (const RemotePlannerError& error) {
        return error.kind();
    }
}

TEST(RemotePlannerConfiguration, AcceptsHttpsWithATokenOrLoopbackOnly) {
    const std::string longToken(16, 't');
    struct Row {
        const char* label;
        RemotePlannerConfiguration configuration;
        bool accepted;
    };
    const Row rows[] = {
        {"http on a public host", {"http://planner.example.com/api/plan", longToken, {}}, false},
        {"http on the loopback address", {"http://127.0.0.1:8080/api/plan", {}, {}}, true},
        {"http on localhost in capitals", {"http://LOCALHOST/v2/api/plan", {}, {}}, true},
        {"http on the IPv6 loopback", {"http://[::1]:9000/api/plan", {}, {}}, true},
        {"https with a long token", {"https://planner.example.com/api/plan", longToken, {}}, true},
        {"https with a long bypass token", {"https://planner.example.com/api/plan", {}, longToken}, true},
        {"https with a short token", {"https://planner.example.com/api/plan", std::string(15, 't'), {}}, false},
        {"https without a token", {"https://planner.example.com/api/plan", {}, {}}, false},
        {"https on the loopback without a token", {"https://127.0.0.1/api/plan", {}, {}}, true},
        {"path ending in /api/plans", {"https://planner.example.com/api/plans", longToken, {}}, false},
        {"another scheme", {"ftp://127.0.0.1/api/plan", {}, {}}, false},
        {"scheme in capitals", {"HTTPS://planner.example.com/api/plan", longToken, {}}, false},
        {"no host", {"https:///api/plan", longToken, {}}, false},
        {"not a URL", {"planner", longToken, {}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(configurationFailure(row.configuration),
                  row.accepted ? std::nullopt : std::optional(Case::invalidConfiguration));
    }
    RemotePlannerClient client({"https://planner.example.com/base/api/plan?v=2", longToken, {}});
    EXPECT_EQ(client.chatEndpoint(), "https://planner.example.com/base/api/chat?v=2");
}

TEST(RemotePlannerConfiguration, ConfiguredReadsPlannerJsonSilently) {
    testing::TempHome home;
    EXPECT_FALSE(RemotePlannerClient::configured());
    testing::writeText(home.appData() / "planner.json", "{not json");
    EXPECT_FALSE(RemotePlannerClient::configured());
    testing::writeText(home.appData() / "planner.json", R"({"plannerUrl":"http://example.com/api/plan"})");
    EXPECT_FALSE(RemotePlannerClient::configured());
    testing::writeText(home.appData() / "planner.json", R"({"plannerUrl":"http://127.0.0.1:1/api/plan","authToken":7})");
    auto client = RemotePlannerClient::configured();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->endpoint(), "http://127.0.0.1:1/api/plan");
}

TEST(RemotePlannerSession, WhitelistKeepsOnlyTheNamedFields) {
    auto sanitized = RemotePlannerClient::sanitizedSession(session());
    ASSERT_TRUE(sanitized);
    EXPECT_EQ(*sanitized, Json::parse(R"({"project":"Club Night","liveVersion":"12.1","tempo":126,"key":null,
        "signature":"4/4","tracks":2,"clips":5,"selectedTrack":"Bass","revision":17,"projectScale":"A minor"})"));

    Json longNames = session();
    longNames["project"] = std::string(250, 'p');
    longNames["signature"] = "4/4 avec un commentaire bien trop long";
    longNames["tracks"] = 3;
    longNames["projectScale"] = 12;  // not a string: left out
    auto cut = RemotePlannerClient::sanitizedSession(longNames);
    ASSERT_TRUE(cut);
    EXPECT_EQ((*cut)["project"].get<std::string>().size(), 200u);
    EXPECT_EQ((*cut)["signature"], "4/4 avec un commenta");
    EXPECT_EQ((*cut)["tracks"], 3);
    EXPECT_FALSE(cut->contains("projectScale"));

    for (const char* missing : {"revision", "key", "selectedTrack", "tempo"}) {
        SCOPED_TRACE(missing);
        Json partial = session();
        partial.erase(missing);
        EXPECT_FALSE(RemotePlannerClient::sanitizedSession(partial));
    }
    Json fractional = session();
    fractional["clips"] = 2.5;
    EXPECT_FALSE(RemotePlannerClient::sanitizedSession(fractional));
}

TEST(RemotePlannerClient, PlanSendsPromptAndWhitelistWithBearerHeaders) {
    LoopbackServer server = service(200, planReply);
    RemotePlannerClient client({server.url() + "/api/plan", "auth-token-0123456789", "bypass-token-0123456789"});
    SafeActionPlan plan = client.plan(std::string(1600, 'p'), session());
    EXPECT_EQ(plan.planId, "R1");
    EXPECT_EQ(plan.source, "remote-planner");
    EXPECT_EQ(plan.actions.at(0).tempo, 128.0);

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/plan");
    Json body = Json::parse(seen[0].body);
    EXPECT_EQ(body["prompt"].get<std::string>().size(), 1500u);
    EXPECT_EQ(body["session"], *RemotePlannerClient::sanitizedSession(session()));
    EXPECT_EQ(seen[0].header("authorization"), "Bearer auth-token-0123456789");
    EXPECT_EQ(seen[0].header("oai-sites-authorization"), "Bearer bypass-token-0123456789");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("accept"), "application/json");
}

TEST(RemotePlannerClient, RepliesThatAreNotAPlanOrAnAnswerFail) {
    struct Row {
        const char* label;
        int status;
        const char* body;
        Case error;
        bool chat = false;
    };
    const Row rows[] = {
        {"service unavailable", 503, planReply, Case::remoteUnavailable},
        {"redirect not followed", 302, "{}", Case::remoteUnavailable},
        {"not JSON", 200, "<html>", Case::invalidResponse},
        {"no plan key", 200, R"({"answer":"ok"})", Case::invalidResponse},
        {"plan with an unknown command", 200,
         R"({"plan":{"planId":"R","title":"T","intent":"I","expectedRevision":1,"source":"r","actions":[
            {"id":"S","command":"tracks.delete","title":"T","detail":"D","mode":"write","reversible":true}]}})",
         Case::invalidResponse},
        {"blank answer", 200, R"({"answer":"   \n"})", Case::invalidResponse, true},
        {"answer not a text", 200, R"({"answer":17})", Case::invalidResponse, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        LoopbackServer server = service(row.status, row.body);
        RemotePlannerClient client({server.url() + "/api/plan", {}, {}});
        EXPECT_EQ(failureOf([&] {
                      if (row.chat) {
                          client.answer("?", session(), Json::object(), {});
                      } else {
                          client.plan("tempo 128", session());
                      }
                  }),
                  row.error);
    }
}

TEST(RemotePlannerClient, AnswerSendsTheNewestTwelveTurnsToTheChatEndpoint) {
    LoopbackServer server = service(200, R"({"answer":"  Coupe le sub sous 30 Hz.  "})");
    RemotePlannerClient client({server.url() + "/v1/api/plan", {}, {}});
    std::vector<RemoteChatTurn> history;
    for (int i = 0; i < 20; ++i) history.push_back({i % 2 ? "assistant" : "user", "tour " + std::to_string(i)});
    history.back().content = std::string(2100, 'c');
    Json analysis = {{"tracks", Json::array({{{"name", "Kick"}}})}};

    EXPECT_EQ(client.answer(std::string(1900, 'q'), session(), analysis, history), "  Coupe le sub sous 30 Hz.  ");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/api/chat");
    Json body = Json::parse(seen[0].body);
    EXPECT_EQ(body["question"].get<std::string>().size(), 1800u);
    EXPECT_EQ(body["analysis"], analysis);
    ASSERT_EQ(body["history"].size(), 12u);
    EXPECT_EQ(body["history"][0], Json::parse(R"({"role":"user","content":"tour 8"})"));
    EXPECT_EQ(body["history"][11]["content"].get<std::string>().size(), 2000u);
    EXPECT_FALSE(seen[0].hasHeader("authorization"));
}

TEST(RemotePlannerClient, NothingLeavesWithoutAWhitelistedSessionOrReachesAClosedPort) {
    std::string url;
    {
        LoopbackServer server = service(200, planReply);
        RemotePlannerClient client({server.url() + "/api/plan", {}, {}});
        Json partial = session();
        partial.erase("revision");
        EXPECT_EQ(failureOf([&] { client.plan("tempo 128", partial); }), Case::invalidSession);
        EXPECT_EQ(failureOf([&] { client.answer("?", partial, Json::object(), {}); }), Case::invalidSession);
        EXPECT_TRUE(server.requests().empty());
        url = server.url() + "/api/plan";
    }
    // The port was just free and is now closed.
    RemotePlannerClient client({url, {}, {}});
    EXPECT_EQ(failureOf([&] { client.plan("tempo 128", session()); }), Case::remoteUnavailable);
}

}  // namespace
}  // namespace vantorel
