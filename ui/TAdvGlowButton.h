#pragma once
// A gradient "glow" button: an upper gradient and a lower mirror gradient whose colours change
// with its state (normal, hot, down, checked, disabled). Colours are Windows colour values,
// 0x00BBGGRR. It takes no keyboard focus; its accessible name is its caption.

#include <QAbstractButton>

class TAdvGlowButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit TAdvGlowButton(QWidget* parent = nullptr);

    // Sets the text shown and the name screen readers announce.
    void SetCaption(const QString& caption);

    // A Windows colour value (0x00BBGGRR) as a QColor.
    static QColor FromTColor(unsigned value);

    struct Colors {
        unsigned from, to, mirrorFrom, mirrorTo;
    };
    Colors Normal{16643823, 15784647, 15784647, 16774896};
    Colors Hot{16117985, 16372402, 16107693, 16775412};
    Colors Down{16111818, 16367008, 16102556, 16768988};
    Colors Checked{16111818, 16367008, 16102556, 16768988};
    Colors Disabled{15921906, 15921906, 11974326, 15921906};

    // The colours the button paints with right now.
    const Colors& Current() const;

    QSize sizeHint() const override { return {100, 41}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hot_ = false;
};
