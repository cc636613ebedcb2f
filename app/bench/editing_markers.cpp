// Marker ranges of a 100,000-character expansion with 2,000 markers (some
// nested, some double-brace) and 500 unmatched "{". Counters: `median_ms` of
// finding every range, `pass_median_ms` of one plain pass over the
// characters that counts the braces, `x_baseline` their ratio (goal: within
// 5); `caret_move_ms`, the median time the editor takes for a caret move on
// that text (highlight and lookup, ranges already known; goal under 1 ms).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTextCursor>

#include "common/BenchTiming.h"
#include "windows/editor/ExpansionTextView.h"
#include "windows/editor/editing/ExpansionEditing.h"
#include "windows/editor/editing/MarkerRanges.h"

namespace {

using bench_rules::median;
using bench_rules::nowNanoseconds;

QString makeText() {
    QRandomGenerator random(17);
    QString text;
    text.reserve(100000);
    int markers = 0;
    int unmatched = 0;
    while (text.size() < 100000) {
        const int choice = random.bounded(100);
        if (markers < 2000 && choice < 5) {
            switch (markers % 4) {
            case 0:
                text += QStringLiteral("{date}");
                break;
            case 1:
                text += QStringLiteral("{{var=1}}");
                break;
            case 2:
                text += QStringLiteral("{a{b}c}");
                break;
            default:
                text += QStringLiteral("{x.}y}");
                break;
            }
            ++markers;
        } else if (unmatched < 500 && choice < 7) {
            text += QLatin1Char('{');
            ++unmatched;
        } else {
            text += QLatin1Char(static_cast<char>('a' + random.bounded(26)));
            if (choice > 90) {
                text += QLatin1Char(' ');
            }
        }
    }
    text.truncate(100000);
    return text;
}

void BM_MarkerRanges(benchmark::State& state) {
    const QString text = makeText();
    std::vector<double> times;
    std::vector<double> passes;
    qsizetype found = 0;
    for (auto _ : state) {
        std::int64_t start = nowNanoseconds();
        const QList<editor::editing::MarkerRange> ranges = editor::editing::markerRanges(text);
        times.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        found = ranges.size();
        start = nowNanoseconds();
        qsizetype braces = 0;
        for (const QChar c : text) {
            braces += (c == u'{' || c == u'}' || c == u'.') ? 1 : 0;
        }
        passes.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        benchmark::DoNotOptimize(braces);
    }
    state.counters["markers"] = static_cast<double>(found);
    state.counters["median_ms"] = median(times);
    state.counters["pass_median_ms"] = median(passes);
    state.counters["x_baseline"] = median(times) / median(passes);

    editor::QMExpTextView view;
    editor::editing::ExpansionEditing editing(view);
    view.setPlainText(text);
    QTextCursor cursor = view.textCursor();
    editing.markerRanges();  // once per text change
    std::vector<double> moves;
    QRandomGenerator random(3);
    for (int i = 0; i < 200; ++i) {
        cursor.setPosition(random.bounded(static_cast<int>(text.size())));
        const std::int64_t start = nowNanoseconds();
        view.setTextCursor(cursor);  // the editor follows the caret
        moves.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
    }
    state.counters["caret_move_ms"] = median(moves);
}
BENCHMARK(BM_MarkerRanges)->Iterations(bench_smoke::iterations(20))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
