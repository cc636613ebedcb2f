#pragma once
// While the core starts, its console prints its progress at the info level
// (the interface version, the folders, the database's schema, the model's
// figures) before the application can lower that level, which it does right
// after. A filter held around the start keeps those lines off standard error
// when the application's own log level is above info: standard error goes to
// a private in-memory file meanwhile, and at the end every line that is not
// an info line of the core (warnings, errors, anything else written in that
// moment) is written to the real standard error, in order. The core's log
// file keeps everything.
#include <QByteArray>

class CoreStartLogFilter {
  public:
    CoreStartLogFilter();
    ~CoreStartLogFilter();
    CoreStartLogFilter(const CoreStartLogFilter&) = delete;
    CoreStartLogFilter& operator=(const CoreStartLogFilter&) = delete;

    // The lines of the captured text that are passed on.
    static QByteArray keptLines(const QByteArray& captured);

  private:
    int savedError_ = -1;
    int capture_ = -1;
};
