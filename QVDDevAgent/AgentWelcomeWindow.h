#pragma once

#include "CustomizedBtn.h"

#include <QWidget>

#include <functional>
#include <map>

class QLabel;

// The window that greets the user after an installation, once the first
// LCD device is seen: what was installed, and four buttons (the maker's
// web page, the profiler's and the LCD settings' guides, starting the
// profiler) whose tags the agent's `go:` reads.
class AgentWelcomeWindow : public QWidget {
public:
    enum Tag { kViewWebPage = 1001, kProfilerGuide = 1002, kLCDGuide = 1003, kLaunchProfiler = 1004 };
    // The localized texts, by key.
    using Texts = std::function<QString(const QString& key)>;

    AgentWelcomeWindow(const Texts& texts, const CustomizedBtn::Pictures& pictures, QWidget* parent = nullptr);

    void setGo(std::function<void(CustomizedBtn*)> go);
    void setWillClose(std::function<void()> willClose) { mWillClose = std::move(willClose); }
    CustomizedBtn* button(int tag) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::map<int, CustomizedBtn*> mButtons;
    std::function<void()> mWillClose;
};
