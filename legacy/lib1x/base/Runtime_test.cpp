/*
 * Checks the runtime against exact printed text, exact bytes and exact chunk counts, with the
 * clock, cycle counter, thread ids and heap failures under the tests' control. Every test runs on
 * a fixture that installs fixed sources, makes a new logger and restarts the line numbers, so
 * literal prefixes can be expected. What is logged goes to descriptor 1, where a capture object
 * diverts it to a temporary file and reads it back. Element pools are process-wide and outlive a
 * test, so the pool tests each use an element size of their own.
 */
#include "legacy/lib1x/base/Runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace NBase {
namespace {

// Everything written to the process's standard output between construction and Text().
class StdoutCapture {
public:
  // Redirects at descriptor level, so output is caught whichever way it is written to descriptor
  // 1. The flush comes first because text still buffered from before would otherwise end up in the
  // capture file.
  StdoutCapture() {
    std::fflush(stdout);
    // An array, not a pointer to a literal, because mkstemp writes the final name into it.
    char name[] = "/tmp/lib1x-stdout-XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
    saved_ = dup(1);
    dup2(fd_, 1);
  }
  // Restores before closing, so a test that leaves early on a failed assertion still gets its
  // standard output back.
  ~StdoutCapture() {
    Restore();
    close(fd_);
    unlink(path_.c_str());
  }
  // Ends the capture: descriptor 1 points at the real output again before the file is read, so
  // anything printed later is not caught. A second call only reads the same file again.
  std::string Text() {
    Restore();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  // Runs at most once per capture, with saved_ at -1 marking it done; both Text and the destructor
  // call it. The flush must precede dup2, or the last buffered lines would go to the real output
  // and be absent from the file.
  void Restore() {
    if (saved_ < 0)
      return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  int saved_;
  std::string path_;
};

// Milliseconds: 65250 prints as 0 00:01:05.250.
uint64_t fixedTime = 0;
// One value per thread, starting at 0. The fixture sets it only for the thread that runs the test,
// so a thread started by a test must set its own before it logs.
thread_local uint32_t injectedThread = 0;

// A logger of its own for each test, with the clock and thread ids in the test's hands.
class Lib1xRuntime : public ::testing::Test {
protected:
  // The old logger has to be deleted first, because CreateLogger keeps one that already exists and
  // its history would carry over into this test.
  void SetUp() override {
    SetRunTimeSource([] { return fixedTime; });
    SetThreadIdSource([] { return injectedThread; });
    SetCycleSource([] { return uint64_t{123456789}; });
    injectedThread = 1876;
    fixedTime = 65250;
    DeleteLogger();
    CreateLogger();
    ResetLineCounter();
  }
  // Clears the heap failure hook here because some tests end with it still set, and it would
  // refuse matching sizes in later tests. The null sources take the fixture's functions out again.
  void TearDown() override {
    DeleteLogger();
    SetHeapFailureHook(nullptr);
    SetRunTimeSource(nullptr);
    SetThreadIdSource(nullptr);
    SetCycleSource(nullptr);
  }
};

// Splits at line feeds and drops them. A message that ends in its own line feed is followed by the
// logger's, so it yields its text and then an empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Eleven fillers make the checked line number 12. The two line feeds expected are the message's
// own and the one the logger adds.
TEST_F(Lib1xRuntime, ALineIsNumberedStampedAndPrintedWithItsOwnLineEnd) {
  StdoutCapture capture;
  for (int i = 0; i < 11; ++i)
    LogF("filler %d\n", i);
  LogF("Conversion!\n");
  const std::string out = capture.Text();
  EXPECT_NE(out.find("[12]: [0 00:01:05.250] {1876} Conversion!\n\n"), std::string::npos) << out;
  // rfind with position 0 can match only at the start, so this is a starts-with test; the same
  // form is used further down.
  EXPECT_EQ(out.rfind("[1]: ", 0), 0u);
}

TEST_F(Lib1xRuntime, TimeAndThreadPrefixes) {
  struct Case {
    uint64_t time;
    uint32_t thread;
    const char* expected;
  };
  // 90061001 ms is 86400000 + 3600000 + 60000 + 1000 + 1, hence day 1 and 01:01:01.001. An id is
  // padded to two places, and the thread prefix with its closing space may take seven characters:
  // "{1876} " just fits, while "{12345} " has eight and loses the space.
  const Case cases[] = {
      {90061001, 7, "[1]: [1 01:01:01.001] { 7} x"},
      {0, 123456, "[1]: [0 00:00:00.000] {123456x"}, // the thread prefix is cut to seven characters
      {86399999, 12345, "[1]: [0 23:59:59.999] {12345}x"}, // five digits: only the space goes
  };
  for (const Case& c : cases) {
    ResetLineCounter();
    fixedTime = c.time;
    injectedThread = c.thread;
    StdoutCapture capture;
    LogF("x");
    EXPECT_EQ(capture.Text(), std::string(c.expected) + "\n");
  }
}

TEST_F(Lib1xRuntime, HistoryKeepsTenThousandLinesAndTheRingTheLastHundred) {
  {
    StdoutCapture capture;
    for (int i = 0; i < 10001; ++i)
      LogF("line\n");
  }
  CLogger* logger = GetLogger();
  ASSERT_EQ(logger->HistorySize(), 10000u);
  EXPECT_EQ(logger->HistoryText(0).rfind("[2]: ", 0), 0u);
  EXPECT_EQ(logger->HistoryText(9999).rfind("[10001]: ", 0), 0u);
  ASSERT_EQ(logger->RingCount(), 100u);
  EXPECT_EQ(logger->RingText(0).rfind("[9902]: ", 0), 0u);
  EXPECT_EQ(logger->RingText(99).rfind("[10001]: ", 0), 0u);
}

TEST_F(Lib1xRuntime, LongTextsAreCutToTheirLineBlock) {
  StdoutCapture capture;
  LogF("%s", std::string(3000, 'a').c_str());  // composed text over 1023: the 5120-byte block
  LogF("%s", std::string(20000, 'b').c_str()); // cut to 16383 by the call, then to 5119 by the block
  const auto lines = Lines(capture.Text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), std::string("[1]: [0 00:01:05.250] {1876} ").size() + 3000);
  // The block's limit covers the prefix too: 29 characters of prefix leave 5090 of the text.
  EXPECT_EQ(lines[1].size(), 5119u);
}

// The lines are read in printed order and their numbers must run 1 to 4000 in that order. This
// fails if a number is taken and its line printed in separate locked steps, since another thread
// could print in between.
TEST_F(Lib1xRuntime, EightThreadsLogWholeLinesNumberedWithoutGapOrRepeat) {
  constexpr int perThread = 500;
  StdoutCapture capture;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      injectedThread = 10 + t;
      for (int i = 0; i < perThread; ++i)
        LogF("thread %u item %d\n", 10 + t, i);
    });
  for (auto& thread : threads)
    thread.join();
  std::vector<int> numbers;
  std::map<uint32_t, int> nextItem;
  for (const std::string& line : Lines(capture.Text())) {
    if (line.empty())
      continue; // the message's own line end
    int number = 0, item = 0;
    unsigned prefixThread = 0, textThread = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "[%d]: [0 00:01:05.250] {%u} thread %u item %d", &number, &prefixThread,
                          &textThread, &item),
              4)
        << line;
    EXPECT_EQ(prefixThread, textThread);
    // Each thread counts its items from 0, so the expected item is the number of lines already
    // seen from that thread.
    EXPECT_EQ(item, nextItem[textThread]++) << "a thread's lines out of order";
    numbers.push_back(number);
  }
  ASSERT_EQ(numbers.size(), 8u * perThread);
  for (size_t i = 0; i < numbers.size(); ++i)
    ASSERT_EQ(numbers[i], static_cast<int>(i) + 1);
}

TEST_F(Lib1xRuntime, LoggingWithoutALoggerDoesNothing) {
  DeleteLogger();
  StdoutCapture capture;
  LogF("nothing\n");
  // Making an exception logs its report, so this covers the path from the constructor as well as a
  // direct call.
  ERange error(TSourceLocation::At("KWMem", 1));
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(Lib1xRuntime, ALogItemsSerialFormIsBigEndianWithTypeOne) {
  TSourceLocation location;
  location.file = "F";
  location.line = 0x01020304;
  location.thread = 0x0A0B0C0D;
  location.function = "fn";
  location.className = "";
  location.label = "not stored";
  location.cycles = 0x1122334455667788ull;
  CLogItem item;
  item.Set("hi", location, 1000);
  const std::vector<uint8_t> expected = {0, 0, 0, 1, 0, 0, 0, 2, 'h', 'i', 0, 0, 0, 1, 'F', 1, 2, 3, 4, 0x0A, 0x0B, 0x0C,
                                         0x0D, 0, 0, 0, 2, 'f', 'n', 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                         0x77, 0x88, 0, 0, 0x03, 0xE8};
  // The 40 fixed bytes are type, text length, file length, line, thread, function length, class
  // length and level at 4 each, plus 8 for the cycles. The texts "hi", "F" and "fn" add 5 and
  // carry no terminator.
  ASSERT_EQ(item.Size(), 40u + 2 + 1 + 2);
  EXPECT_EQ(std::vector<uint8_t>(item.Data(), item.Data() + item.Size()), expected);
  EXPECT_EQ(item.GetText(), "hi");
  CLogItem copy = item;
  EXPECT_EQ(copy.GetText(), "hi");

  std::vector<uint8_t> other = expected;
  // The low byte of the big-endian type, turning 1 into 2.
  other[3] = 2;
  CLogItem foreign;
  foreign.Assign(other.data(), static_cast<uint32_t>(other.size()));
  try {
    (void)foreign.GetText();
    FAIL() << "another type was read";
  } catch (const ERange& error) {
    EXPECT_EQ(error.GetMessage(), "Not implemented type in LogItem");
    EXPECT_STREQ(error.Location().file, "LogItem");
    EXPECT_EQ(error.Location().line, 206);
  }
  // A text length beyond the item is refused, not read past the buffer.
  other[3] = 1;
  // The low byte of the text length: it now claims 200 bytes in an item of 45.
  other[7] = 200;
  foreign.Assign(other.data(), static_cast<uint32_t>(other.size()));
  EXPECT_THROW((void)foreign.GetText(), ERange);
  EXPECT_EQ(CLogItem().GetText(), "");
}

TEST_F(Lib1xRuntime, AFailedItemAllocationPrintsAndLeavesAnEmptyItem) {
  CLogItem item;
  // 40 fixed bytes plus the 5 of "hello", as a default location has only empty texts. Matching the
  // exact size lets other allocations through. The expected output has no number or stamp, so this
  // message does not pass through the logger.
  SetHeapFailureHook([](size_t bytes) { return bytes == 45; });
  StdoutCapture capture;
  item.Set("hello", TSourceLocation(), 1000);
  EXPECT_EQ(capture.Text(), "No memory to create a logitem\n");
  EXPECT_EQ(item.Size(), 0u);
  EXPECT_EQ(item.GetText(), "");
}

TEST_F(Lib1xRuntime, ExceptionReportsAndTheirConstructionLog) {
  StdoutCapture capture;
  const TSourceLocation location = TSourceLocation::At("KWMem_Impl", 378);
  ResetLineCounter();
  ERange range(location);
  EXPECT_EQ(range.GetReport(), "Location:\n\tSOURCE LOCATION:\n  Label : \n  Cycles : 123456789\n  Thread_id : 1876\n"
                               "  File : KWMem_Impl\n  Line : 378\n  Function : \n  Class : \nMessage:\t\n");
  ERange copied = range; // a copy logs nothing
  EFormat format(location);
  ENullPtr null(location);
  // Read through the base class, so the code must come from the virtual override; the cast of the
  // copy below does the same.
  const EException& seen = null;
  EXPECT_EQ(seen.GetCode(), 0xEF000002u);
  EXPECT_EQ(static_cast<const EException&>(copied).GetCode(), 0xEF000003u);
  EXPECT_EQ(format.GetCode(), 0xEF000004u);
  EException plain("just a message");
  EXPECT_EQ(plain.GetCode(), 0xEF000001u);
  EXPECT_EQ(plain.Location().line, 72);
  EXPECT_STREQ(plain.Location().file, "Exception");
  EException withBoth(location, "both");
  // A null message reads as empty but still counts as given: its report has an empty message line,
  // while an exception made from a location alone has none.
  EException nullMessage(location, nullptr);
  EXPECT_EQ(nullMessage.GetMessage(), "");

  std::string indented = location.ToString(2);
  int lines = 0;
  for (const std::string& line : Lines(indented)) {
    EXPECT_EQ(line.rfind("    ", 0), 0u) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 8);

  // Printed lines: each numbered line is followed by the message's own line end.
  std::vector<std::string> printed;
  // A location is logged as one text of eight lines, of which only the first has a number. Keeping
  // lines that start with '[' leaves one entry per log call, and the text starts two characters
  // after the '}'.
  for (const std::string& line : Lines(capture.Text()))
    if (line.rfind('[', 0) == 0)
      printed.push_back(line.substr(line.find('}') + 2));
  const std::vector<std::string> expected = {
      "An exception occoured!", "SOURCE LOCATION:", "=========exception end==========",      // range
      "An exception occoured!", "SOURCE LOCATION:", "=========exception end==========",      // format
      "An exception occoured!", "SOURCE LOCATION:", "=========exception end==========",      // null
      "An exception occoured!", "just a message", "=========exception end==========",        // plain
      "An exception occoured!", "SOURCE LOCATION:", "both", "=========exception end==========", // both
      "An exception occoured!", "SOURCE LOCATION:", "", "=========exception end==========",  // null message
  };
  EXPECT_EQ(printed, expected);
}

TEST_F(Lib1xRuntime, AlignedBlocksHaveGuardZonesAndFailWithTheirMessage) {
  auto* p = static_cast<uint8_t*>(AlignedMalloc(0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  // The block was asked for with 0 bytes, so these 512 bytes are the two guard zones alone, 256 on
  // either side of p.
  std::fill(p - 256, p + 256, uint8_t{0xAB}); // both guard zones are ours to touch
  AlignedFree(p);
  AlignedFree(nullptr);
  // 1000 bytes plus 512 of guards. The -600 request does not match this size: it comes to -88 even
  // with the guards, and has to fail without the hook's help.
  SetHeapFailureHook([](size_t bytes) { return bytes == 1512; });
  StdoutCapture capture;
  EXPECT_EQ(AlignedMalloc(1000), nullptr);
  EXPECT_EQ(AlignedMallocEx(-600), nullptr);
  EXPECT_EQ(capture.Text(), "Malloc error!\nMalloc error!\n");
}

// Each N is a separate type and so has a separate pool that lasts for the whole process. A new
// test that counts chunks needs an N no other test uses, or it starts from a pool already grown.
template <size_t N>
struct Element {
  char bytes[N];
};

TEST_F(Lib1xRuntime, PoolsGrowByTheirTableAndKeepChunksBelowTheReleaseSize) {
  using Pool = CSSPool<Element<16>>;
  // The figures come from sizeof here: 16-byte elements and 16-byte links on a 64-bit build.
  static_assert(Pool::kLinkSize == 2 * sizeof(void*));
  std::vector<Element<16>*> taken;
  {
    // The pool's figures are read under its mutex, in a scope that ends before the next Allocate
    // or Free, since those take the same mutex themselves.
    CSyncLock lock(&Pool::Mutex());
    const Pool& pool = Pool::GetInstance();
    EXPECT_EQ(pool.Chunks(), 1u);
    EXPECT_EQ(pool.ChunkElements(0), 512);
  }
  for (int i = 0; i < 512; ++i)
    taken.push_back(Pool::Allocate(1));
  {
    CSyncLock lock(&Pool::Mutex());
    const Pool& pool = Pool::GetInstance();
    ASSERT_EQ(pool.Chunks(), 2u); // the 512th allocation took the last element and refilled at once
    EXPECT_EQ(pool.ChunkElements(1), 512);
    // 512 * 1300 / 1024 = 650, the size of the next chunk. The second chunk still had 512 because
    // the count grows only after a refill has succeeded.
    EXPECT_EQ(pool.ChunkCount(), 650u);
  }
  std::set<Element<16>*> distinct(taken.begin(), taken.end());
  EXPECT_EQ(distinct.size(), 512u);
  // Uses up the second chunk, whose last element triggers the refill with 650.
  for (int i = 0; i < 512; ++i)
    taken.push_back(Pool::Allocate(1));
  {
    CSyncLock lock(&Pool::Mutex());
    EXPECT_EQ(Pool::GetInstance().ChunkElements(2), 650);
  }
  for (Element<16>* p : taken)
    Pool::Free(p, 1);
  CSyncLock lock(&Pool::Mutex());
  EXPECT_EQ(Pool::GetInstance().Chunks(), 3u); // far below 100 MiB: nothing goes back
  EXPECT_EQ(Pool::GetInstance().InUse(), 0);
}

TEST_F(Lib1xRuntime, APoolHandsOutRunsOfAdjacentElements) {
  using Pool = CSSPool<Element<24>>;
  // An exact chunk also sets the next chunk count to n, without the usual growth. The first
  // chunk's free links are chained behind the new ones, so taking all 700 does not empty the list
  // and no third chunk is made.
  Element<24>* run = Pool::Allocate(700); // more than a chunk: a chunk of exactly 700
  ASSERT_NE(run, nullptr);
  {
    CSyncLock lock(&Pool::Mutex());
    const Pool& pool = Pool::GetInstance();
    ASSERT_EQ(pool.Chunks(), 2u);
    EXPECT_EQ(pool.ChunkElements(1), 700);
    EXPECT_EQ(pool.ChunkCount(), 700u);
    EXPECT_EQ(pool.InUse(), 700);
  }
  std::fill(reinterpret_cast<char*>(run), reinterpret_cast<char*>(run + 700), 'x');
  Element<24>* small = Pool::Allocate(5); // found in the free list of the first chunk
  {
    CSyncLock lock(&Pool::Mutex());
    EXPECT_EQ(Pool::GetInstance().Chunks(), 2u);
  }
  Element<24>* single = Pool::Allocate(1);
  EXPECT_TRUE(single < small || single >= small + 5);
  Pool::Free(run, 700);
  Pool::Free(small, 5);
  Pool::Free(single, 1);
  // Freeing puts a run back in memory order, so it can be found whole. The six elements freed
  // after it lie ahead of it in the list, and the search passes over them because they form no run
  // of 700.
  Element<24>* again = Pool::Allocate(700); // the freed run is found again
  EXPECT_EQ(again, run);
  Pool::Free(again, 700);
  EXPECT_EQ(Pool::Allocate(0), nullptr);
}

TEST_F(Lib1xRuntime, APoolReleasesEmptyChunksOnceItHoldsAHundredMebibytes) {
  using Pool = CSSPool<Element<65536>>;
  std::vector<Element<65536>*> taken;
  int capacity = 0;
  // With 16-byte links the release capacity is 104857600 / 65552 = 1599 elements, so the loop goes
  // on until the pool holds at least 1663.
  while (capacity < Pool::kReleaseCapacity + 64) {
    taken.push_back(Pool::Allocate(1));
    CSyncLock lock(&Pool::Mutex());
    capacity = Pool::GetInstance().Capacity();
  }
  size_t chunks = 0;
  {
    CSyncLock lock(&Pool::Mutex());
    chunks = Pool::GetInstance().Chunks();
  }
  for (Element<65536>* p : taken)
    Pool::Free(p, 1);
  CSyncLock lock(&Pool::Mutex());
  // Only fewer chunks are asked for, not none: once the capacity falls below the release limit,
  // chunks that become empty stay in the pool.
  EXPECT_LT(Pool::GetInstance().Chunks(), chunks);
  EXPECT_EQ(Pool::GetInstance().InUse(), 0);
}

// The pool is created before the hook is set, so its first chunk is granted. Taking 511 of the 512
// elements leaves one, whose removal starts the refill that is refused.
TEST_F(Lib1xRuntime, AChunkTheHeapRefusesFailsTheRequestAndIsReported) {
  using Pool = CSSPool<Element<40>>; // 512 elements of 40 + 16 bytes
  { CSyncLock lock(&Pool::Mutex()); (void)Pool::GetInstance(); }
  constexpr size_t chunkBytes = 512 * (40 + 2 * sizeof(void*));
  std::vector<Element<40>*> taken;
  for (int i = 0; i < 511; ++i)
    taken.push_back(Pool::Allocate(1));
  // A refused chunk leaves the chunk count at 512, so each retry asks for the same 28672 bytes and
  // the hook matches again.
  SetHeapFailureHook([](size_t bytes) { return bytes == chunkBytes; });
  StdoutCapture capture;
  Element<40>* last = Pool::Allocate(1); // the last free element; the refill fails
  EXPECT_NE(last, nullptr);
  EXPECT_EQ(Pool::Allocate(1), nullptr); // nothing left and no chunk to be had
  EXPECT_EQ(Pool::Allocate(3), nullptr);
  SetHeapFailureHook(nullptr);
  const std::string out = capture.Text();
  const std::string report = "Malloc error[" + std::to_string(chunkBytes) + " bytes]: Not enough memory to extend pool";
  int reports = 0;
  for (const std::string& line : Lines(out))
    reports += line.find(report) != std::string::npos;
  // One report per call: the failed refill behind the successful allocation, then the two requests
  // that return nullptr.
  EXPECT_EQ(reports, 3) << out;
  {
    CSyncLock lock(&Pool::Mutex());
    EXPECT_EQ(Pool::GetInstance().Capacity(), 512); // no chunk was entered for the refused memory
  }
  Element<40>* after = Pool::Allocate(1); // the heap gives again: the pool grows
  EXPECT_NE(after, nullptr);
  taken.push_back(last);
  taken.push_back(after);
  for (Element<40>* p : taken)
    Pool::Free(p, 1);
}

TEST_F(Lib1xRuntime, MemoryViewsShareBlocksAndCheckEveryPlacement) {
  CKWMem empty;
  EXPECT_EQ(empty.GetRefCount(), 1);
  EXPECT_FALSE(empty.IsShared());
  EXPECT_EQ(empty.GetPtr(0), nullptr);

  CKWMem a(100);
  TKWMemBlock* block = a.Block();
  // Offset 100 is one past the last byte and still allowed; 101 is refused.
  EXPECT_EQ(block->GetPtr(100), block->data + 100);
  EXPECT_THROW(block->GetPtr(101), ERange);
  CKWMem b;
  b.SetBlock(block, 10, 90);
  EXPECT_EQ(a.GetRefCount(), 2);
  EXPECT_TRUE(a.IsShared());
  EXPECT_TRUE(b.IsShared());
  EXPECT_EQ(b.GetPtr(0), a.GetPtr(10));
  b.SetBlock(block, 0, 50); // the same block keeps its one reference
  EXPECT_EQ(a.GetRefCount(), 2);

  struct Refusal {
    TKWMemBlock* block;
    int offset, size, line;
  };
  // 50 + 51 is 101, one byte more than the block has. Each check has its own location line, which
  // tells the refusals apart.
  for (const Refusal& r : {Refusal{nullptr, 0, 0, 375}, Refusal{block, 50, 51, 378}, Refusal{block, -1, 10, 378}}) {
    try {
      b.SetBlock(r.block, r.offset, r.size);
      FAIL();
    } catch (const EException& error) {
      EXPECT_EQ(error.Location().line, r.line);
      EXPECT_STREQ(error.Location().file, "KWMem_Impl");
    }
    EXPECT_EQ(b.Offset(), 0); // unchanged
    EXPECT_EQ(b.Size(), 50);
  }

  // In place while the block has the bytes (shared or not), else on a new block with the old bytes.
  a.CopyFromPtr(std::string(100, 'q').data());
  // The view starts at offset 0 and the block has 100 bytes, so growing from 50 to 100 stays in
  // place and makes the bytes written through a visible. 150 does not fit and moves b to its own
  // block, which leaves a as the only holder of the old one.
  b.Resize(100);
  EXPECT_FALSE(b.Replaced());
  EXPECT_EQ(b.Block(), block);
  b.Resize(150);
  EXPECT_TRUE(b.Replaced());
  EXPECT_NE(b.Block(), block);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.GetPtr(0)), 100), std::string(100, 'q'));
  EXPECT_EQ(a.GetRefCount(), 1);

  CKWMem small(10);
  // 41 is the view copy, with 150 bytes into 10, and 30 the pointer copy, with 11 bytes into 10.
  for (int line : {41, 30}) {
    try {
      if (line == 41)
        small.CopyFrom(b);
      else
        small.CopyFromPtr(b.GetPtr(0), 11);
      FAIL();
    } catch (const ERange& error) {
      EXPECT_EQ(error.Location().line, line);
      EXPECT_STREQ(error.Location().file, "KWMem");
    }
  }
  // The static form takes the destination first. A larger destination is accepted, and only the
  // source's bytes are copied.
  CKWMem::CopyFrom(b, small);
  small.CopyFromPtr("0123456789", 10);
  b.CopyFrom(small);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.GetPtr(0)), 10), "0123456789");
}

TEST_F(Lib1xRuntime, AResizeThatCannotGetMemoryLeavesTheViewAsItWas) {
  CKWMem view(8);
  view.CopyFromPtr("abcdefgh");
  // The new block's 4096 bytes plus the 512 of guards that AlignedMalloc adds. The refusal shows
  // up twice, as the printed message and as ERange, and the old block must stay attached with its
  // contents.
  SetHeapFailureHook([](size_t bytes) { return bytes == 4096 + 512; });
  StdoutCapture capture;
  EXPECT_THROW(view.Resize(4096), ERange);
  SetHeapFailureHook(nullptr);
  EXPECT_NE(capture.Text().find("Malloc error!\n"), std::string::npos);
  EXPECT_EQ(view.Size(), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view.GetPtr(0)), 8), "abcdefgh");
}

} // namespace
} // namespace NBase
