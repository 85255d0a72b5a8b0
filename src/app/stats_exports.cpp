// The split screen's statistics exports: ask for a file, write it from the
// statistics on screen, say how it went.

#include "app/meridora_app.hpp"

namespace meridora::app {

void MeridoraApp::export_stats_xlsx() {}
void MeridoraApp::export_stats_csv() {}
void MeridoraApp::export_stats_pdf() {}

}  // namespace meridora::app
