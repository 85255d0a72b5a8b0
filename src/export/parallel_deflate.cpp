/*
 * Compresses a byte stream into one raw deflate stream on several threads. The caller's thread
 * cuts the input into chunks, each carrying the end of the preceding data as its dictionary;
 * workers compress them in whatever order they get to them, and the caller's thread passes the
 * results to the sink in submission order while combining their checksums. One mutex and one
 * condition variable guard the two job lists and the jobs' completion, while the pending input,
 * totals and failure flag belong to the calling thread. finish() must come last, as it writes the
 * block that ends the stream.
 */
#include "export/parallel_deflate.hpp"

#include <zlib.h>

#if defined(MERIDORA_HAVE_ISAL)
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstring>

namespace meridora::txexport {

namespace {
constexpr std::size_t WINDOW = 32768;  // deflate's largest back-reference
}

// Held by both the ordered list and the work queue. A worker fills in the results and sets done
// under the mutex; only then does drain() read them.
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

bool ParallelDeflate::has_isal() {
#if defined(MERIDORA_HAVE_ISAL)
    return true;
#else
    return false;
#endif
}

ParallelDeflate::ParallelDeflate(int level, Sink sink, std::size_t chunk_size, unsigned threads, Engine engine)
    : level_(level),
      engine_(engine == Engine::fastest ? (has_isal() ? Engine::isal : Engine::zlib) : engine),
      sink_(std::move(sink)),
      chunk_size_(std::max<std::size_t>(chunk_size, 1)) {
    // An explicit request for ISA-L also falls back to zlib when the library is not built in.
    if (engine_ == Engine::isal && !has_isal()) engine_ = Engine::zlib;
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Bounds the memory held in chunks: 4 threads allow 9 in flight, enough to keep the workers
    // busy while the oldest chunk is awaited.
    max_in_flight_ = 2 * static_cast<std::size_t>(threads) + 1;
    crc_ = crc32(0L, Z_NULL, 0);
    pending_.reserve(WINDOW + chunk_size_);
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

// Workers empty the queue before they leave, but nothing more reaches the sink: without finish()
// the stream stays without its end.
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
        // The dictionary sits at the front of pending_ and does not count towards the chunk size.
        std::size_t room = dict_len_ + chunk_size_ - pending_.size();
        std::size_t n = std::min(room, size);
        pending_.insert(pending_.end(), p, p + n);
        p += n;
        size -= n;
        total_in_ += n;
        if (pending_.size() == dict_len_ + chunk_size_) {
            submit(false);
            // Makes room for the next chunk by waiting for the oldest ones, so a fast writer is
            // held back to the pace of compression and of the sink.
            if (!drain(max_in_flight_ - 1)) return false;
        }
    }
    return true;
}

bool ParallelDeflate::finish() {
    if (failed_ || finished_) return false;
    // Submitted even when no input is pending, because the stream still needs its final block.
    submit(true);
    finished_ = true;
    return drain(0);
}

bool ParallelDeflate::flush() {
    if (failed_ || finished_) return false;
    // Bytes up to dict_len_ were already sent with an earlier chunk; with nothing beyond them
    // there is nothing to submit.
    if (pending_.size() > dict_len_) submit(false);
    return drain(0);
}

// Copies already compressed data into the stream unchanged. It must be raw deflate that ends on a
// byte boundary without a final block, since later chunks and finish() continue after it. The
// sizes and checksum given are taken as they are, not verified.
bool ParallelDeflate::append_deflated(std::FILE* file, std::uint64_t size, std::uint64_t raw_size,
                                      unsigned long raw_crc) {
    // Everything written so far must reach the sink before the copied bytes do.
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
    // Joins the two checksums from the length of the second part alone, without reading its raw
    // bytes again.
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
    // Copied before pending_ is moved into the job. The tail may reach back into the old
    // dictionary: with chunks of 10000 bytes the dictionary grows to 10000, 20000 and 30000, then
    // stays at 32768.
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
            // Only the oldest chunk matters here; later ones may be done already but have to wait
            // their turn.
            changed_.wait(lock, [&] { return in_order_.front()->done; });
            job = in_order_.front();
            in_order_.pop_front();
        }
        // The sink runs outside the lock, so slow output does not stop workers from taking or
        // completing jobs.
        if (!job->ok || !sink_(job->output.data(), job->output.size())) {
            failed_ = true;
            return false;
        }
        crc_ = crc32_combine(crc_, job->crc, static_cast<z_off_t>(job->chunk_len));
    }
}

namespace {

// One worker's compressor, kept from chunk to chunk.
class ChunkCompressor {
public:
    virtual ~ChunkCompressor() = default;
    // Compresses `chunk`, primed with `dict`, into `out`: ended on a byte
    // boundary, or as the end of the stream when `last`.
    virtual bool compress(const unsigned char* dict, std::size_t dict_len, const unsigned char* chunk,
                          std::size_t len, bool last, std::vector<unsigned char>& out) = 0;
    virtual unsigned long crc(const unsigned char* data, std::size_t len) {
        return crc32(0L, data, static_cast<uInt>(len));
    }
};

class ZlibCompressor : public ChunkCompressor {
public:
    // Negative window bits select raw deflate without header or trailer, so the outputs of
    // separate chunks can be joined end to end.
    explicit ZlibCompressor(int level)
        : ready_(deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK) {}
    ~ZlibCompressor() override {
        if (ready_) deflateEnd(&zs_);
    }
    bool compress(const unsigned char* dict, std::size_t dict_len, const unsigned char* chunk, std::size_t len,
                  bool last, std::vector<unsigned char>& out) override {
        // Clears what the previous chunk left behind; the dictionary has to be set again after
        // each reset.
        bool ok = ready_ && deflateReset(&zs_) == Z_OK;
        if (ok && dict_len > 0) ok = deflateSetDictionary(&zs_, dict, static_cast<uInt>(dict_len)) == Z_OK;
        if (!ok) return false;
        out.resize(deflateBound(&zs_, len) + 16);
        zs_.next_in = const_cast<unsigned char*>(chunk);
        zs_.avail_in = static_cast<uInt>(len);
        zs_.next_out = out.data();
        zs_.avail_out = static_cast<uInt>(out.size());
        int rc = deflate(&zs_, last ? Z_FINISH : Z_SYNC_FLUSH);
        // A sync flush is complete only if output space is left over; a full buffer could mean
        // that bytes are still held back.
        ok = last ? rc == Z_STREAM_END : (rc == Z_OK && zs_.avail_in == 0 && zs_.avail_out > 0);
        out.resize(out.size() - zs_.avail_out);
        return ok;
    }

private:
    z_stream zs_{};
    bool ready_;
};

#if defined(MERIDORA_HAVE_ISAL)
class IsalCompressor : public ChunkCompressor {
public:
    IsalCompressor() : level_buf_(ISAL_DEF_LVL1_DEFAULT) {}
    bool compress(const unsigned char* dict, std::size_t dict_len, const unsigned char* chunk, std::size_t len,
                  bool last, std::vector<unsigned char>& out) override {
        // The stream state is set up afresh for each chunk; only the level buffer is reused.
        isal_zstream zs{};
        isal_deflate_init(&zs);
        zs.level = 1;
        zs.level_buf = level_buf_.data();
        zs.level_buf_size = static_cast<std::uint32_t>(level_buf_.size());
        zs.gzip_flag = IGZIP_DEFLATE;
        if (dict_len > 0 &&
            isal_deflate_set_dict(&zs, const_cast<unsigned char*>(dict), static_cast<std::uint32_t>(dict_len)) !=
                COMP_OK)
            return false;
        zs.next_in = const_cast<unsigned char*>(chunk);
        zs.avail_in = static_cast<std::uint32_t>(len);
        zs.end_of_stream = last ? 1 : 0;
        zs.flush = last ? NO_FLUSH : SYNC_FLUSH;
        // Stored blocks bound what incompressible data can grow to; the loop covers the rest.
        out.resize(len + len / 8 + 4096);
        std::size_t used = 0;
        const int done_state = last ? ZSTATE_END : ZSTATE_NEW_HDR;
        while (true) {
            // Set again on each pass, because resizing may have moved the buffer.
            zs.next_out = out.data() + used;
            zs.avail_out = static_cast<std::uint32_t>(out.size() - used);
            if (isal_deflate(&zs) != COMP_OK) return false;
            used = out.size() - zs.avail_out;
            // Input used up is not enough: the compressor may still hold output until it reaches
            // the state that ends the flush or the stream.
            if (zs.avail_in == 0 && zs.internal_state.state == done_state) break;
            out.resize(out.size() * 2);
        }
        out.resize(used);
        return true;
    }
    unsigned long crc(const unsigned char* data, std::size_t len) override {
        return crc32_gzip_refl(0, data, len);
    }

private:
    std::vector<unsigned char> level_buf_;
};
#endif

std::unique_ptr<ChunkCompressor> make_compressor(ParallelDeflate::Engine engine, int level) {
#if defined(MERIDORA_HAVE_ISAL)
    if (engine == ParallelDeflate::Engine::isal) return std::make_unique<IsalCompressor>();
#endif
    (void)engine;
    return std::make_unique<ZlibCompressor>(level);
}

}  // namespace

void ParallelDeflate::work() {
    std::unique_ptr<ChunkCompressor> compressor;
    try {
        // If this throws, the worker keeps running without a compressor and marks its jobs as
        // failed, so drain() reports the failure instead of waiting forever.
        compressor = make_compressor(engine_, level_);
    } catch (...) {
    }
    while (true) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            // Reached with an empty queue only when stopping, so queued jobs are still completed
            // first.
            if (queue_.empty()) break;
            job = queue_.front();
            queue_.pop_front();
        }
        const unsigned char* chunk = job->input.data() + job->dict_len;
        bool ok = false;
        try {
            ok = compressor &&
                 compressor->compress(job->input.data(), job->dict_len, chunk, job->chunk_len, job->last, job->output);
            if (ok) job->crc = compressor->crc(chunk, job->chunk_len);
        } catch (...) {
            ok = false;
        }
        // Frees the input now, as a finished chunk may wait long behind a slower one.
        job->input = {};
        {
            std::lock_guard lock(mutex_);
            job->ok = ok;
            job->done = true;
        }
        // Workers and drain() wait on the same condition variable, so waking just one thread could
        // pick the wrong one.
        changed_.notify_all();
    }
}

}  // namespace meridora::txexport
