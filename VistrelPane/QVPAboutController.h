#pragma once

#include "QVPMainController.h"

#include <QLabel>

// The web address on the about tab: centred, blue and underlined, with a
// pointing hand; a click opens the home page once.
class QVPCustomTextView : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;
    void setLink(const QString& shownAddress, const QString& homePage);
    const QString& homePage() const { return mHomePage; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString mHomePage;
};

// The about tab: the program's version and the maker's web address.
class QVPAboutController : public QVPPaneTab {
    Q_OBJECT

public:
    explicit QVPAboutController(QWidget* parent = nullptr);

    void loadTabView() override;
    void addAttributesToText(QVPCustomTextView* view);

    QLabel* mAboutIcon = nullptr;
    QVPCustomTextView* mWebAddr = nullptr;
    QLabel* mVersion = nullptr;
};
