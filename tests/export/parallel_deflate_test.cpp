/*
 * Feeds ParallelDeflate data in pieces through a sink that collects the output, then inflates that
 * output with plain zlib and compares it with the input. Small helpers make the inputs, list the
 * engines and run one whole compression, so the round-trip and ratio tests take the same steps for
 * each engine. Another test has the sink refuse output, and the last one joins rows deflated by
 * SheetRows into a workbook that Python opens. Within a compression the writes come first, then
 * finish, and only then are the totals, the CRC and the collected bytes compared.
 */
#include "export/parallel_deflate.hpp"
#include "export/sheet_rows.hpp"
#include "export/workbook_container.hpp"

#include "testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

using namespace meridora;
using namespace meridora::txexport;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes inflate_raw(const Bytes& in) {
    z_stream zs{};
    // Negative window bits make zlib expect raw deflate data, without the zlib header and
    // checksum, which is how a ZIP member stores it.
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    Bytes out;
    unsigned char buf[65536];
    zs.next_in = const_cast<unsigned char*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    // Any code but Z_OK ends the loop: Z_STREAM_END after the final block, or Z_BUF_ERROR when the
    // input runs out before it, which the check below then reports.
    while (rc == Z_OK) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    EXPECT_EQ(rc, Z_STREAM_END) << "the pieces must join into one complete stream";
    EXPECT_EQ(zs.avail_in, 0u) << "nothing may follow the final block";
    inflateEnd(&zs);
    return out;
}

// Sheet-like text: a row pattern with changing numbers, so chunks refer back across their borders.
Bytes xml_like(size_t n) {
    Bytes b;
    for (size_t i = 0; b.size() < n; ++i) {
        // The value jumps about instead of counting up: row 13 gives 13 * 7919 % 100003 = 2944.
        std::string row = "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) +
                          "\" s=\"2\"><v>" + std::to_string(i * 7919 % 100003) + "</v></c></row>";
        b.insert(b.end(), row.begin(), row.end());
    }
    // Cuts the last row wherever n falls, so the size is exact; n = 0 gives an empty result.
    b.resize(n);
    return b;
}

Bytes random_bytes(size_t n) {
    // A fixed seed, so every run compresses the same bytes.
    std::mt19937 gen(7);
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<unsigned char>(gen());
    return b;
}

// The sink keeps a pointer to this object, which must stay in place for as long as the compressor
// may call it.
struct Compressed {
    Bytes bytes;
    bool ok;
    ParallelDeflate::Sink sink() {
        return [this](const unsigned char* d, size_t n) {
            bytes.insert(bytes.end(), d, d + n);
            return true;
        };
    }
};

// The engines this build has.
std::vector<ParallelDeflate::Engine> engines() {
    std::vector<ParallelDeflate::Engine> e{ParallelDeflate::Engine::zlib};
    if (ParallelDeflate::has_isal()) e.push_back(ParallelDeflate::Engine::isal);
    return e;
}

std::string engine_name(ParallelDeflate::Engine e) {
    return e == ParallelDeflate::Engine::isal ? "ISA-L" : "zlib";
}

Compressed deflate_in_pieces(const Bytes& data, size_t chunk, unsigned threads, size_t piece,
                             ParallelDeflate::Engine engine) {
    Compressed c{{}, false};
    ParallelDeflate d(Z_DEFAULT_COMPRESSION, c.sink(), chunk, threads, engine);
    bool ok = true;
    // After a refused write the && skips the remaining ones, and finish below as well. The last
    // piece may be shorter: 4097 bytes in pieces of 1000 end with one of 97.
    for (size_t pos = 0; pos < data.size(); pos += piece)
        ok = ok && d.write(data.data() + pos, std::min(piece, data.size() - pos));
    c.ok = ok && d.finish();
    EXPECT_EQ(d.total_in(), data.size());
    // The CRC is that of the uncompressed input, as a ZIP entry records it.
    EXPECT_EQ(d.crc(), crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
    return c;
}

TEST(ParallelDeflate, PiecesJoinIntoOneStreamWithTheDataCrc) {
    constexpr size_t CHUNK = 4096;
    struct Case {
        size_t size;
        unsigned threads;
        size_t piece;
        bool random;
    };
    // Sizes lie just below, on and above a chunk border. Pieces of 1000 do not divide 4096, so the
    // fifth write covers bytes 4000 to 4999 and crosses the first border.
    const Case cases[] = {
        {0, 2, 1000, false},           {1, 2, 1000, false},           {CHUNK - 1, 2, 1000, false},
        {CHUNK, 2, 1000, false},       {CHUNK + 1, 2, 1000, false},   {5 * CHUNK + 7, 3, 1000, false},
        {40 * CHUNK + 3, 1, 16384, false}, {40 * CHUNK + 3, 4, 333, false}, {9 * CHUNK, 3, 5000, true},
    };
    for (auto engine : engines())
        for (const auto& c : cases) {
            SCOPED_TRACE(engine_name(engine) + ", size " + std::to_string(c.size) + ", threads " +
                         std::to_string(c.threads) + (c.random ? ", random" : ", xml"));
            Bytes data = c.random ? random_bytes(c.size) : xml_like(c.size);
            Compressed z = deflate_in_pieces(data, CHUNK, c.threads, c.piece, engine);
            ASSERT_TRUE(z.ok);
            EXPECT_EQ(inflate_raw(z.bytes), data);
        }
}

TEST(ParallelDeflate, EachChunkSeesThePreviousWindowSoTheRatioHolds) {
    // 3 KiB of noise repeated: a chunk on its own cannot compress it, with the window before it it can.
    Bytes block = random_bytes(3000);
    Bytes data;
    for (int i = 0; i < 200; ++i)
        data.insert(data.end(), block.begin(), block.end());
    uLongf single_size = compressBound(static_cast<uLong>(data.size()));
    Bytes single(single_size);
    // One ordinary zlib stream is the yardstick; compress2 replaces the bound in single_size with
    // the real size.
    ASSERT_EQ(compress2(single.data(), &single_size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    for (auto engine : engines()) {
        SCOPED_TRACE(engine_name(engine));
        Compressed parallel = deflate_in_pieces(data, 4096, 2, 4096, engine);
        ASSERT_TRUE(parallel.ok);
        // Each chunk costs its own block header and flush marker; without the
        // window each would also carry its 3 KiB of noise (about 150 × 3 KiB).
        const size_t chunks = data.size() / 4096 + 1;
        // 600000 bytes make 147 chunks by this count, so the pieces may exceed the single stream
        // by at most 147 * 64 = 9408 bytes.
        EXPECT_LT(parallel.bytes.size(), single_size + chunks * 64);
        EXPECT_EQ(inflate_raw(parallel.bytes), data);
    }
}

TEST(ParallelDeflate, AFailingSinkStopsTheStream) {
    int calls = 0;
    ParallelDeflate d(
        Z_DEFAULT_COMPRESSION, [&](const unsigned char*, size_t) { return ++calls < 2; }, 1024, 2);
    Bytes data = xml_like(64 * 1024);
    bool ok = true;
    for (size_t pos = 0; pos < data.size() && ok; pos += 1024)
        ok = d.write(data.data() + pos, 1024);
    // The refusal may come back from a write or only from finish; the test takes either.
    if (ok) ok = d.finish();
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 2) << "nothing more is handed over after a refusal";
    // The failure lasts: a write after it is refused too.
    EXPECT_FALSE(d.write(data.data(), 10));
}

// A workbook assembled from rows deflated on every core: a member of many
// chunks must come out as a valid ZIP entry with the right CRC and sizes.
TEST(ParallelDeflate, WorkbookMembersStayValid) {
    testkit::TempDir tmp;
    const auto path = tmp / "big.xlsx";
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt((tmp / "frame.xlsx").string().c_str(), &options);
    ASSERT_NE(wb, nullptr);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Dane");
    worksheet_write_number(ws, 0, 0, 0, nullptr);
    worksheet_write_string(ws, 0, 1, "Działka 0", nullptr);
    CellStyles styles{};
    SheetRows rows(1, styles);
    constexpr int ROWS = 60000;  // a few MB of sheet XML, several chunks
    for (int r = 1; r < ROWS; ++r) {
        rows.begin_row();
        rows.number(0, r * 0.5, nullptr);
        rows.text(1, "Działka " + std::to_string(r), nullptr);
        rows.end_row();
    }
    rows.finish();
    EXPECT_GT(rows.body().rows.raw_size, std::uint64_t{3} << 20);
    // The frame has to be closed first, because assemble_workbook reads it as a finished file.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    assemble_workbook(tmp / "frame.xlsx", path, {{worksheet_member(1), rows.body()}}, path.string());
    std::string out;
    const std::string script =
        "import sys, zipfile, openpyxl\n"
        "p = sys.argv[1]\n"
        "assert zipfile.ZipFile(p).testzip() is None\n"
        "ws = openpyxl.load_workbook(p, read_only=True)['Dane']\n"
        "rows = list(ws.iter_rows(values_only=True))\n"
        "print(len(rows), rows[-1][0], rows[-1][1])\n";
    testkit::write_file(tmp / "check.py", script);
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + (tmp / "check.py").string() + "' '" + path.string() +
                                       "'",
                                   &out),
              0)
        << out;
    // The header row and 59999 data rows make 60000, and the last number is 59999 * 0.5.
    EXPECT_EQ(out, "60000 29999.5 Działka 59999\n");
}

}  // namespace
