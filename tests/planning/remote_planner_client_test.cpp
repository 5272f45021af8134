#include "planning/remote_planner_client.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

namespace vantorel {
namespace {

using Json = nlohmann::json;
using Case = RemotePlannerErrorCase;

// A planning service on 127.0.0.1: plain HTTP is what the configuration
// accepts for a loopback host, so the client under test is the product's.
class FakeService {
public:
    struct Seen {
        std::string path;
        Json body;
        httplib::Headers headers;
    };

    FakeService() {
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard<std::mutex> guard(lock_);
            seen_.push_back({request.path, Json::parse(request.body, nullptr, false), request.headers});
            response.status = status_;
            response.set_content(body_, "application/json");
        });
        // Bound and listening from here on: connections queue until the loop accepts them.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and the join would hang.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeService() {
        server_.stop();
        thread_.join();
    }

    void reply(int status, std::string body) {
        std::lock_guard<std::mutex> guard(lock_);
        status_ = status;
        body_ = std::move(body);
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }
    std::string url(const std::string& path = "/api/plan") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    std::mutex lock_;
    std::vector<Seen> seen_;
    int status_ = 200;
    std::string body_ = "{}";
    int port_ = 0;
};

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
    FakeService service;
    service.reply(200, planReply);
    RemotePlannerClient client({service.url(), "auth-token-0123456789", "bypass-token-0123456789"});
    SafeActionPlan plan = client.plan(std::string(1600, 'p'), session());
    EXPECT_EQ(plan.planId, "R1");
    EXPECT_EQ(plan.source, "remote-planner");
    EXPECT_EQ(plan.actions.at(0).tempo, 128.0);

    auto seen = service.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/plan");
    EXPECT_EQ(seen[0].body["prompt"].get<std::string>().size(), 1500u);
    EXPECT_EQ(seen[0].body["session"], *RemotePlannerClient::sanitizedSession(session()));
    auto header = [&](const char* name) {
        auto it = seen[0].headers.find(name);
        return it == seen[0].headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("Authorization"), "Bearer auth-token-0123456789");
    EXPECT_EQ(header("OAI-Sites-Authorization"), "Bearer bypass-token-0123456789");
    EXPECT_EQ(header("Content-Type"), "application/json");
    EXPECT_EQ(header("Accept"), "application/json");
}

TEST(RemotePlannerClient, RepliesThatAreNotAPlanOrAnAnswerFail) {
    FakeService service;
    RemotePlannerClient client({service.url(), {}, {}});
    struct Row {
        const char* label;
        int status;
        const char* body;
        Case error;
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
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        service.reply(row.status, row.body);
        EXPECT_EQ(failureOf([&] { client.plan("tempo 128", session()); }), row.error);
    }
    service.reply(200, R"({"answer":"   \n"})");
    EXPECT_EQ(failureOf([&] { client.answer("?", session(), Json::object(), {}); }), Case::invalidResponse);
    service.reply(200, R"({"answer":17})");
    EXPECT_EQ(failureOf([&] { client.answer("?", session(), Json::object(), {}); }), Case::invalidResponse);
}

TEST(RemotePlannerClient, AnswerSendsTheNewestTwelveTurnsToTheChatEndpoint) {
    FakeService service;
    service.reply(200, R"({"answer":"  Coupe le sub sous 30 Hz.  "})");
    RemotePlannerClient client({service.url("/v1/api/plan"), {}, {}});
    std::vector<RemoteChatTurn> history;
    for (int i = 0; i < 20; ++i) history.push_back({i % 2 ? "assistant" : "user", "tour " + std::to_string(i)});
    history.back().content = std::string(2100, 'c');
    Json analysis = {{"tracks", Json::array({{{"name", "Kick"}}})}};

    EXPECT_EQ(client.answer(std::string(1900, 'q'), session(), analysis, history), "  Coupe le sub sous 30 Hz.  ");
    auto seen = service.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/api/chat");
    const Json& body = seen[0].body;
    EXPECT_EQ(body["question"].get<std::string>().size(), 1800u);
    EXPECT_EQ(body["analysis"], analysis);
    ASSERT_EQ(body["history"].size(), 12u);
    EXPECT_EQ(body["history"][0], Json::parse(R"({"role":"user","content":"tour 8"})"));
    EXPECT_EQ(body["history"][11]["content"].get<std::string>().size(), 2000u);
    EXPECT_FALSE(seen[0].headers.count("Authorization"));
}

TEST(RemotePlannerClient, NothingLeavesWithoutAWhitelistedSession) {
    FakeService service;
    service.reply(200, planReply);
    RemotePlannerClient client({service.url(), {}, {}});
    Json partial = session();
    partial.erase("revision");
    EXPECT_EQ(failureOf([&] { client.plan("tempo 128", partial); }), Case::invalidSession);
    EXPECT_EQ(failureOf([&] { client.answer("?", partial, Json::object(), {}); }), Case::invalidSession);
    EXPECT_TRUE(service.seen().empty());
}

TEST(RemotePlannerClient, NoServiceListeningIsUnavailable) {
    int port = 0;
    {
        FakeService gone;  // a port that was just free, now closed
        port = std::stoi(gone.url().substr(std::string("http://127.0.0.1:").size()));
    }
    RemotePlannerClient client({"http://127.0.0.1:" + std::to_string(port) + "/api/plan", {}, {}});
    EXPECT_EQ(failureOf([&] { client.plan("tempo 128", session()); }), Case::remoteUnavailable);
}

}  // namespace
}  // namespace vantorel
