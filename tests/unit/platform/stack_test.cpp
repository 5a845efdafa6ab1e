// stack_test.cpp - the stack room of the calling thread: bounded by the
// thread's stack size, smaller in a deeper frame, learnt per thread.
#include "platform/stack.h"

#include <pthread.h>

#include <cstddef>

#include <gtest/gtest.h>

namespace orx::platform {
namespace {

struct Rooms {
  size_t shallow = 0;
  size_t deep = 0;
};

// Measures the room here and again below a frame of about 16 KB.
__attribute__((noinline)) size_t RoomBelow(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  const size_t room = depth == 0 ? StackRoom() : RoomBelow(depth - 1);
  return room + static_cast<size_t>(pad[0] - depth);  // keeps pad alive
}

void* Measure(void* out) {
  auto* rooms = static_cast<Rooms*>(out);
  rooms->shallow = StackRoom();
  rooms->deep = RoomBelow(4);
  return nullptr;
}

Rooms MeasureOnThread(size_t stackBytes) {
  Rooms rooms;
  pthread_attr_t attr;
  EXPECT_EQ(pthread_attr_init(&attr), 0);
  EXPECT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attr, Measure, &rooms), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return rooms;
}

TEST(StackRoomTest, IsBoundedByTheThreadsStackAndShrinksWithDepth) {
  for (const size_t size : {size_t{128} << 10, size_t{1} << 20, size_t{8} << 20}) {
    const Rooms rooms = MeasureOnThread(size);
    EXPECT_LE(rooms.shallow, size) << size;
    // Only the thread's start-up frames lie above the first frame.
    EXPECT_GT(rooms.shallow, size - (size_t{32} << 10)) << size;
    EXPECT_LT(rooms.deep + 4 * 4096, rooms.shallow) << size;
  }
}

TEST(StackRoomTest, TheMainThreadHasRoomToo) {
  const size_t room = StackRoom();
  EXPECT_GT(room, size_t{64} << 10);
  EXPECT_NE(room, kUnknownStackRoom);
}

}  // namespace
}  // namespace orx::platform
