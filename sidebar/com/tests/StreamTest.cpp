/*
 * Exercises the memory stream made by CreateMemoryStream: writes, seeks from the start and from
 * the end, reads that run short, writes past the end, and a stream capped at a fixed size.
 */
#include <gtest/gtest.h>

#include "sidebar/com/Object.h"
#include "sidebar/com/Stream.h"

using namespace com;

TEST(MemoryStream, WritesSeeksAndReportsShortReads)
{
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateMemoryStream({}, stream.Out()), S_OK);
    // Three 4-byte words, so the stream holds 12 bytes and the position ends at 12.
    const uint32_t words[] = {1808, 720, 2};
    ULONG done = 0;
    ASSERT_EQ(stream->Write(words, sizeof words, &done), S_OK);
    EXPECT_EQ(done, sizeof words);
    uint64_t position = 99;
    ASSERT_EQ(stream->Seek(4, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position, 4u);

    uint32_t got[4] = {};
    // From position 4, a 4-byte read lands on the second word.
    EXPECT_EQ(stream->Read(got, 4, &done), S_OK);
    EXPECT_EQ(got[0], 720u);
    // Asking for more than is left: what is there, and S_FALSE.
    EXPECT_EQ(stream->Read(got, 16, &done), S_FALSE);
    // The first read left the position at 8, so only the last 4 of the 12 bytes remain.
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(got[0], 2u);
    EXPECT_EQ(stream->Read(got, 4, &done), S_FALSE);
    EXPECT_EQ(done, 0u);

    // 12 - 20 = -8 lies before the start, so the seek is refused.
    EXPECT_EQ(stream->Seek(-20, STREAM_SEEK_END, nullptr), STG_E_SEEKERROR);
    EXPECT_EQ(stream->Seek(-4, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 8u);
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, 0), S_OK);
    EXPECT_EQ(stat.cbSize, 12u);

    // Seeking past the end and writing leaves zeros in the gap.
    ASSERT_EQ(stream->Seek(16, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Write("x", 1, nullptr), S_OK);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadWholeStream(stream.Get(), &bytes), S_OK);
    ASSERT_EQ(bytes.size(), 17u);
    EXPECT_EQ(bytes[12], 0);
    EXPECT_EQ(bytes[16], 'x');

    ComPtr<ISequentialStream> sequential = stream.As<ISequentialStream>();
    EXPECT_TRUE(sequential);
}

TEST(MemoryStream, AFullMediumFailsTheWriteThatDoesNotFit)
{
    ComPtr<IStream> stream;
    // The third argument caps the stream at 6 bytes.
    ASSERT_EQ(CreateMemoryStream({}, stream.Out(), 6), S_OK);
    ULONG done = 0;
    EXPECT_EQ(stream->Write("abcd", 4, &done), S_OK);
    EXPECT_EQ(stream->Write("efgh", 4, &done), STG_E_MEDIUMFULL);
    // Only 2 bytes of "efgh" fit after the first 4; done still reports them although the call
    // fails.
    EXPECT_EQ(done, 2u);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadWholeStream(stream.Get(), &bytes), S_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdef");
}
