#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

// The caption of a P-key: the name of what the key plays. A click hands its
// tag to the main window's controller (labelClicked) and, on layouts that
// show a caption background, highlights it.
class ZKPKeysLabel final : public QLabel
{
public:
    ZKPKeysLabel(int tag, QWidget* parent);

    int tag() const { return mTag; }
    void setShowsBackground(bool shows);
    bool showsBackground() const { return mShowBackground; }
    void setHighlightStatic(bool highlighted);
    bool isHighlighted() const { return !mBackgroundImage.isNull(); }
    QColor textColor() const;
    // The caption's text; the key it names carries it as its accessible
    // description.
    void setCaption(const QString& caption);
    void setKey(QWidget* key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setTextColor(const QColor& color);

    int mTag;
    QPixmap mBackgroundImage;
    QColor mTextHighlighted;
    QColor mTextNormal;
    bool mShowBackground = false;
    QPointer<QWidget> mKey;
};
