// The log endpoints end to end: the real service, real HTTP.
#include <gtest/gtest.h>

#include "server/http_test_client.h"
#include "server/service_process.h"

namespace tarnwick::server {
namespace {

using testing::Fetch;
using testing::ServiceProcess;
namespace http = boost::beast::http;

TEST(ServiceRoutes, AnswersOnTheConfiguredPort) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  struct Case {
    http::verb method;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {http::verb::get, "/", 302},
      {http::verb::get, "/nowhere", 404},
      {http::verb::post, "/tarnwick/rest/openLog", 405},
  };
  for (const Case& c : cases) {
    auto answer = Fetch(service.Port(), c.method, c.target);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.response.result_int(), c.status) << c.target;
  }
  EXPECT_EQ(service.Stop(), 0);
  std::string log = service.ServiceLog();
  EXPECT_NE(log.find("Listening on 0.0.0.0:" + std::to_string(service.Port())), std::string::npos) << log;
  EXPECT_NE(log.find("HTTP server stopped"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::server
