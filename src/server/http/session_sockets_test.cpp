#include "server/http/session_sockets.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace tarnwick::server {
namespace {

namespace asio = boost::asio;

TEST(SessionSocketsTest, EachSessionHasItsShareAndGetsItBack) {
  asio::io_context io;
  SessionSockets sockets;
  std::vector<std::shared_ptr<SessionSockets::Slot>> held;
  for (size_t i = 0; i < SessionSockets::kMaxSocketsPerSession; ++i) {
    auto slot = sockets.Open("a", io.get_executor());
    ASSERT_TRUE(slot) << i;
    held.push_back(std::move(slot));
  }
  EXPECT_FALSE(sockets.Open("a", io.get_executor()));
  EXPECT_TRUE(sockets.Open("b", io.get_executor())) << "another session is not held up";
  EXPECT_TRUE(sockets.Open("", io.get_executor()));
  held.pop_back();
  EXPECT_EQ(sockets.Count("a"), SessionSockets::kMaxSocketsPerSession - 1);
  EXPECT_TRUE(sockets.Open("a", io.get_executor()));  // and gone again at once
  held.clear();
  EXPECT_EQ(sockets.Count("a"), 0u);
}

TEST(SessionSocketsTest, WakeReachesTheSocketsOfASession) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  SessionSockets sockets;
  auto a = sockets.Open("a", strand);
  auto b = sockets.Open("b", strand);
  asio::steady_timer timerA(strand, asio::steady_timer::time_point::max());
  asio::steady_timer timerB(strand, asio::steady_timer::time_point::max());
  a->SetTimer(&timerA);
  b->SetTimer(&timerB);
  bool cancelledA = false;
  bool cancelledB = false;
  timerA.async_wait(
      [&](boost::system::error_code ec) { cancelledA = ec == asio::error::operation_aborted; });
  timerB.async_wait(
      [&](boost::system::error_code ec) { cancelledB = ec == asio::error::operation_aborted; });

  sockets.Wake("a");
  io.poll();
  EXPECT_TRUE(cancelledA);
  EXPECT_FALSE(cancelledB);
  EXPECT_TRUE(a->TakeWake());
  EXPECT_FALSE(a->TakeWake()) << "taken once";
  EXPECT_FALSE(b->TakeWake());

  sockets.WakeAll();
  io.poll();
  EXPECT_TRUE(cancelledB);
  EXPECT_TRUE(a->TakeWake());
  EXPECT_TRUE(b->TakeWake());

  // A socket that is done with its timer may still be woken: nothing
  // happens, and the slot lives until the wake-up has run.
  b->SetTimer(nullptr);
  sockets.Wake("b");
  std::weak_ptr<SessionSockets::Slot> weak = b;
  b.reset();
  EXPECT_FALSE(weak.expired());
  io.restart();
  io.run();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(sockets.Count("b"), 0u);
  a->SetTimer(nullptr);
}

}  // namespace
}  // namespace tarnwick::server
