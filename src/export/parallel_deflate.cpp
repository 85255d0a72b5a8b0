#include "export/parallel_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace meridora::txexport {

namespace {
constexpr std::size_t WINDOW = 32768;  // deflate's largest back-reference
}

struct ParallelDeflate::Job {
    std::vector<unsigned char> input;  // dictionary first, then the chunk
    std::size_t dict_len = 0;
    bool last = false;
    std::vector<unsigned char> output;
    unsigned long crc = 0;
    std::size_t chunk_len = 0;
    bool done = false;
    bool ok = false;
};

ParallelDeflate::ParallelDeflate(int level, Sink sink, std::size_t chunk_size, unsigned threads)
    : level_(level), sink_(std::move(sink)), chunk_size_(std::max<std::size_t>(chunk_size, 1)) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    max_in_flight_ = 2 * static_cast<std::size_t>(threads) + 1;
    crc_ = crc32(0L, Z_NULL, 0);
    pending_.reserve(WINDOW + chunk_size_);
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

ParallelDeflate::~ParallelDeflate() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : workers_)
        t.join();
}

bool ParallelDeflate::write(const void* data, std::size_t size) {
    if (failed_ || finished_) return false;
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        std::size_t room = dict_len_ + chunk_size_ - pending_.size();
        std::size_t n = std::min(room, size);
        pending_.insert(pending_.end(), p, p + n);
        p += n;
        size -= n;
        total_in_ += n;
        if (pending_.size() == dict_len_ + chunk_size_) {
            submit(false);
            if (!drain(max_in_flight_ - 1)) return false;
        }
    }
    return true;
}

bool ParallelDeflate::finish() {
    if (failed_ || finished_) return false;
    submit(true);
    finished_ = true;
    return drain(0);
}

bool ParallelDeflate::flush() {
    if (failed_ || finished_) return false;
    if (pending_.size() > dict_len_) submit(false);
    return drain(0);
}

bool ParallelDeflate::append_deflated(std::FILE* file, std::uint64_t size, std::uint64_t raw_size,
                                      unsigned long raw_crc) {
    if (!flush()) return false;
    std::vector<unsigned char> buf(std::size_t{1} << 20);
    while (size > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, buf.size()));
        if (std::fread(buf.data(), 1, n, file) != n || !sink_(buf.data(), n)) {
            failed_ = true;
            return false;
        }
        size -= n;
    }
    crc_ = crc32_combine(crc_, raw_crc, static_cast<z_off_t>(raw_size));
    total_in_ += raw_size;
    // The next chunk cannot refer back into bytes it never saw.
    pending_.clear();
    dict_len_ = 0;
    return true;
}

void ParallelDeflate::submit(bool last) {
    auto job = std::make_shared<Job>();
    job->dict_len = dict_len_;
    job->last = last;
    job->chunk_len = pending_.size() - dict_len_;
    // The next chunk is primed with the end of this one.
    std::size_t keep = std::min(WINDOW, pending_.size());
    std::vector<unsigned char> next;
    next.reserve(WINDOW + chunk_size_);
    next.insert(next.end(), pending_.end() - static_cast<std::ptrdiff_t>(keep), pending_.end());
    job->input = std::move(pending_);
    pending_ = std::move(next);
    dict_len_ = keep;
    {
        std::lock_guard lock(mutex_);
        in_order_.push_back(job);
        queue_.push_back(job);
    }
    changed_.notify_all();
}

// Hands finished chunks to the sink in order until at most `keep` are in flight.
bool ParallelDeflate::drain(std::size_t keep) {
    while (true) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            if (in_order_.size() <= keep) return !failed_;
            changed_.wait(lock, [&] { return in_order_.front()->done; });
            job = in_order_.front();
            in_order_.pop_front();
        }
        if (!job->ok || !sink_(job->output.data(), job->output.size())) {
            failed_ = true;
            return false;
        }
        crc_ = crc32_combine(crc_, job->crc, static_cast<z_off_t>(job->chunk_len));
    }
}

void ParallelDeflate::work() {
    z_stream zs{};
    bool ready = deflateInit2(&zs, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    while (true) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) break;
            job = queue_.front();
            queue_.pop_front();
        }
        bool ok = ready && deflateReset(&zs) == Z_OK;
        const unsigned char* chunk = job->input.data() + job->dict_len;
        if (ok && job->dict_len > 0)
            ok = deflateSetDictionary(&zs, job->input.data(), static_cast<uInt>(job->dict_len)) == Z_OK;
        if (ok) {
            job->output.resize(deflateBound(&zs, job->chunk_len) + 16);
            zs.next_in = const_cast<unsigned char*>(chunk);
            zs.avail_in = static_cast<uInt>(job->chunk_len);
            zs.next_out = job->output.data();
            zs.avail_out = static_cast<uInt>(job->output.size());
            int rc = deflate(&zs, job->last ? Z_FINISH : Z_SYNC_FLUSH);
            ok = job->last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
            job->output.resize(job->output.size() - zs.avail_out);
        }
        job->crc = crc32(0L, chunk, static_cast<uInt>(job->chunk_len));
        job->input = {};
        {
            std::lock_guard lock(mutex_);
            job->ok = ok;
            job->done = true;
        }
        changed_.notify_all();
    }
    if (ready) deflateEnd(&zs);
}

}  // namespace meridora::txexport
