/*
 * Paints a rounded button as two vertical gradients, one for each half, under a border and a
 * centred caption. The enter and leave events keep hot_, and each repaint asks Current() for the
 * colours of the state at that moment.
 */
#include "ui/TAdvGlowButton.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

TAdvGlowButton::TAdvGlowButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void TAdvGlowButton::SetCaption(const QString& caption) {
    setText(caption);
    setAccessibleName(caption);
}

QColor TAdvGlowButton::FromTColor(unsigned value) {
    // Red is the lowest byte: 16643823 is 0xFDF6EF, giving red 0xEF, green 0xF6 and blue 0xFD.
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

const TAdvGlowButton::Colors& TAdvGlowButton::Current() const {
    // The first match wins: a disabled button ignores the pointer, and a checked one does not turn
    // hot.
    if (!isEnabled())
        return Disabled;
    if (isDown())
        return Down;
    if (isChecked())
        return Checked;
    if (hot_)
        return Hot;
    return Normal;
}

void TAdvGlowButton::enterEvent(QEnterEvent* event) {
    hot_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TAdvGlowButton::leaveEvent(QEvent* event) {
    hot_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TAdvGlowButton::paintEvent(QPaintEvent*) {
    const Colors& c = Current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the one-pixel border falls on whole pixels: at 100 by 41, r is 99 by 40
    // and each half 20 high.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal half = r.height() / 2;

    QPainterPath outline;
    outline.addRoundedRect(r, 3, 3);
    p.setClipPath(outline);

    QLinearGradient upper(r.topLeft(), QPointF(r.left(), r.top() + half));
    upper.setColorAt(0, FromTColor(c.from));
    upper.setColorAt(1, FromTColor(c.to));
    p.fillRect(QRectF(r.left(), r.top(), r.width(), half), upper);

    QLinearGradient lower(QPointF(r.left(), r.top() + half), r.bottomLeft());
    lower.setColorAt(0, FromTColor(c.mirrorFrom));
    lower.setColorAt(1, FromTColor(c.mirrorTo));
    p.fillRect(QRectF(r.left(), r.top() + half, r.width(), r.height() - half), lower);

    // The border is centred on the outline, so the clip would cut off its outer half.
    p.setClipping(false);
    p.setPen(isEnabled() ? QColor(0x8D, 0xB2, 0xE3) : QColor(0xB0, 0xB0, 0xB0));
    p.drawPath(outline);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(rect(), Qt::AlignCenter, text());
}
