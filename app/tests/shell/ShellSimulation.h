#pragma once
// Simulated session facts and capture for the shell's headless tests.
#include <QString>

#include "keystroke/shell/AppController.h"
#include "keystroke/shell/StatusFacts.h"

namespace shell_test {

struct SimFacts final : keystroke::shell::StatusFactsSource {
    keystroke::shell::StatusFacts facts;
    keystroke::shell::StatusFacts currentFacts() override { return facts; }
};

struct SimCapture final : keystroke::shell::CaptureControl {
    bool installed = false;
    bool healthy = true;
    bool repairWorks = true;
    int installs = 0;
    int removals = 0;
    int repairs = 0;
    bool install() override {
        ++installs;
        installed = true;
        healthy = true;
        return true;
    }
    void remove() override {
        ++removals;
        installed = false;
    }
    bool isInstalled() const override { return installed; }
    bool isHealthy() override { return healthy; }
    bool repair() override {
        ++repairs;
        healthy = repairWorks;
        return healthy;
    }
    QString diagnosticStatus() const override { return installed ? "running" : "stopped"; }
};

struct SimPresenter final : keystroke::shell::StatusPresenter {
    QString icon;
    QString text;
    QStringList messages;
    void showStatus(const QString& iconName, const QString& userText) override {
        icon = iconName;
        text = userText;
    }
    void showMessage(const QString&, const QString& message) override { messages << message; }
};

}  // namespace shell_test
