/*
 * Checks the waits Reconnect hands out between tries: failed() returns a delay that grows with
 * failures in a row, and a success or the network's return starts it over. No clock is involved;
 * the calls alone move the state.
 */
#include "window/reconnect.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace valdrun::window {
namespace {

using namespace std::chrono_literals;

// Counts are in seconds. The object passed in keeps its state, so later calls go on from there.
std::vector<long> delays(Reconnect& reconnect, int failures) {
  std::vector<long> out;
  for (int i = 0; i < failures; ++i) out.push_back(reconnect.failed().count());
  return out;
}

TEST(Reconnect, DelaysDoubleUpToTheCeilingAndStayThere) {
  Reconnect reconnect;
  // The sixth delay would be 64 and is cut to 60.
  EXPECT_EQ(delays(reconnect, 9), (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60, 60}));
  // Hours of failures neither overflow nor shrink the delay.
  for (int i = 0; i < 10000; ++i) reconnect.failed();
  EXPECT_EQ(reconnect.failed(), 60s);
}

TEST(Reconnect, ASuccessStartsTheDelaysOver) {
  Reconnect reconnect;
  delays(reconnect, 4);
  EXPECT_TRUE(reconnect.failing());
  reconnect.succeeded();
  EXPECT_FALSE(reconnect.failing());
  EXPECT_EQ(delays(reconnect, 3), (std::vector<long>{2, 4, 8}));
}

TEST(Reconnect, TheNetworkComingBackRetriesAtOnceOnlyWhileFailing) {
  Reconnect reconnect;
  // Reports while loads go through, and repeated "available" reports, change nothing.
  EXPECT_FALSE(reconnect.network_changed(false));
  EXPECT_FALSE(reconnect.network_changed(true));
  delays(reconnect, 5);
  EXPECT_FALSE(reconnect.network_changed(true));
  // After 2 to 32 the sixth failure gives 60, so the report above reset nothing.
  EXPECT_EQ(reconnect.failed(), 60s);

  EXPECT_FALSE(reconnect.network_changed(false));
  EXPECT_TRUE(reconnect.network_changed(true));
  EXPECT_FALSE(reconnect.network_changed(true));
  EXPECT_EQ(delays(reconnect, 2), (std::vector<long>{2, 4}));
}

TEST(Reconnect, OtherDelaysKeepTheCeilingAboveTheFirst) {
  Reconnect custom(3s, 10s);
  EXPECT_EQ(delays(custom, 4), (std::vector<long>{3, 6, 10, 10}));
  // A ceiling below the first delay is raised to it.
  Reconnect inverted(5s, 1s);
  EXPECT_EQ(delays(inverted, 2), (std::vector<long>{5, 5}));
}

}  // namespace
}  // namespace valdrun::window
