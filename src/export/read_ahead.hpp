#pragma once
// A file layer under SQLite for reading a package straight through: where a
// connection reads a database file's pages one after another, as a scan of a
// table written in order does, they are fetched many at a time. Each page read
// alone is a trip into the system that costs more than copying the page.

namespace meridora::txexport {

// The name of the layer, to open a read-only connection with; registered on
// the first call, over the system's default layer. Only the main database
// file is read ahead: journals and logs are left to the default layer.
const char* read_ahead_vfs();

}  // namespace meridora::txexport
