#pragma once
// Deflate on several threads for one long stream (a workbook's sheet XML).
//
// The input is cut into chunks; each chunk is compressed on its own, primed
// with the 32 KiB before it as the dictionary, and ended on a byte boundary
// (a sync flush), so the pieces join into one raw deflate stream that any
// inflater reads as if it had been made in one go. The ratio stays within a
// fraction of a percent of a single-threaded deflate at the same level.
//
// Where the build has Intel's ISA-L, it compresses the chunks: about four
// times zlib's speed at level 2 for the same size of sheet XML.

#include <condition_variable>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace meridora::txexport {

class ParallelDeflate {
public:
    // Receives the compressed bytes in order; false stops the stream.
    using Sink = std::function<bool(const unsigned char* data, std::size_t size)>;

    enum class Engine {
        zlib,     // at `level`
        isal,     // ISA-L at its level 1, whatever `level` says
        fastest,  // ISA-L where the build has it, else zlib
    };
    static bool has_isal();

    // `level` as zlib's (-1 = its default); `threads` 0 = one per core.
    ParallelDeflate(int level, Sink sink, std::size_t chunk_size = std::size_t{1} << 20, unsigned threads = 0,
                    Engine engine = Engine::fastest);
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // False once compression or the sink has failed.
    bool write(const void* data, std::size_t size);
    // Compresses what is left and ends the stream; false on failure.
    bool finish();
    // Compresses what is written so far and hands it all to the sink, ending on
    // a byte boundary without ending the stream: more may follow, from this
    // stream or from another one spliced in.
    bool flush();
    // After a flush: `size` bytes of another stream's flushed output, read from
    // `file`, standing for `raw_size` bytes with CRC-32 `raw_crc`. What is
    // written next is compressed without looking back into them.
    bool append_deflated(std::FILE* file, std::uint64_t size, std::uint64_t raw_size, unsigned long raw_crc);

    std::uint64_t total_in() const { return total_in_; }
    // CRC-32 of everything written (valid after a flush or the finish).
    unsigned long crc() const { return crc_; }

private:
    struct Job;
    void submit(bool last);
    bool drain(std::size_t keep);
    void work();

    int level_;
    Engine engine_;
    Sink sink_;
    std::size_t chunk_size_;
    std::vector<unsigned char> pending_;  // dictionary tail + chunk being filled
    std::size_t dict_len_ = 0;
    std::uint64_t total_in_ = 0;
    unsigned long crc_ = 0;
    bool failed_ = false;
    bool finished_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> in_order_;  // submitted, oldest first
    std::deque<std::shared_ptr<Job>> queue_;     // not yet taken by a worker
    std::size_t max_in_flight_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace meridora::txexport
