#pragma once
// A set-editor stand-in for the assistants' offscreen tests: a window the
// sheets belong to and a record of what OK handed back for which range.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <memory>

#include "windows/assistants/MarkerAssistant.h"

struct AssistantSheetFixture : ::testing::Test {
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        window->show();
        assistants::AssistantHost host;
        host.window = window.get();
        host.replaceMarkerAtRange = [this](assistants::MarkerTarget range, const QString& result) {
            replacedRanges.append(range);
            results.append(result);
        };
        assistants::MarkerAssistant::setHost(host);
    }
    void TearDown() override {
        if (assistants::MarkerAssistant* open = assistants::MarkerAssistant::currentAssistant()) {
            open->cancelAssistant();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        assistants::MarkerAssistant::setHost({});
        window.reset();
    }

    // Opens the marker's assistant for a range of its length at 7.
    template <typename Assistant>
    Assistant* open(const QString& marker) {
        assistants::MarkerAssistant* opened = assistants::MarkerAssistant::openAssistantForMarker(marker);
        if (opened == nullptr) {
            return nullptr;
        }
        opened->setMarkerRange({7, marker.size()});
        return qobject_cast<Assistant*>(opened);
    }

    // What OK writes for the marker when nothing is changed.
    template <typename Assistant>
    QString confirmedUnchanged(const QString& marker) {
        Assistant* assistant = open<Assistant>(marker);
        if (assistant == nullptr) {
            return QStringLiteral("(no assistant)");
        }
        const qsizetype before = results.size();
        assistant->confirmAssistant();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return results.size() > before ? results.last() : QStringLiteral("(nothing written)");
    }

    std::unique_ptr<QWidget> window;
    QList<assistants::MarkerTarget> replacedRanges;
    QStringList results;
};
