#pragma once
// Deflate on several threads for one long stream (a workbook's sheet XML).
//
// The input is cut into chunks; each chunk is compressed on its own, primed
// with the 32 KiB before it as the dictionary, and ended on a byte boundary
// (a sync flush), so the pieces join into one raw deflate stream that any
// inflater reads as if it had been made in one go. The ratio stays within a
// fraction of a percent of a single-threaded deflate at the same level.

#include <condition_variable>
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

    // `level` as zlib's (-1 = its default); `threads` 0 = one per core.
    ParallelDeflate(int level, Sink sink, std::size_t chunk_size = std::size_t{1} << 20, unsigned threads = 0);
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // False once compression or the sink has failed.
    bool write(const void* data, std::size_t size);
    // Compresses what is left and ends the stream; false on failure.
    bool finish();

    std::uint64_t total_in() const { return total_in_; }
    // CRC-32 of everything written (valid after finish).
    unsigned long crc() const { return crc_; }

private:
    struct Job;
    void submit(bool last);
    bool drain(std::size_t keep);
    void work();

    int level_;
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

// Whether this build routes the XLSX writer's ZIP members through
// ParallelDeflate (only where that writer is the system's shared minizip).
bool zip_members_in_parallel();
// Bytes of workbook members deflated that way so far in this process.
std::uint64_t parallel_deflated_bytes();

}  // namespace meridora::txexport
