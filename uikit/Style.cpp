/*
 * Gives the application its look. ApplyProgramStyle sets the Fusion style, adjusts two palette
 * colours, applies one style sheet and sets the window icon. The style sheet matches object names
 * such as header, side_bar and closebtn, and dynamic properties such as primary and role that
 * widgets set elsewhere; MessageBoxDlg sets primary, for example. ProgramIcon paints the icon at
 * seven sizes.
 */
#include "uikit/Style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>

namespace {
// The accent colour is used for the palette Highlight and the icon's waves. The style sheet
// repeats the same colour as a literal, so a change must be made in both places.
const char* const kAccent = "#1f6feb";

// A rule with an object name or a property selector outranks a plain QPushButton rule. Between
// rules of equal weight, the later one wins.
const char* const kStyleSheet = R"(
QDialog { border: 1px solid #17324d; }
QWidget#header, QWidget#title_bar {
    background-color: #17324d;
}
QWidget#header QLabel, QWidget#title_bar QLabel {
    color: #ffffff;
    font-weight: 600;
}
QPushButton#closebtn {
    color: #ffffff; background: transparent; border: none;
    min-width: 28px; max-width: 28px; min-height: 24px; font-size: 14px;
}
QPushButton#closebtn:hover { color: #ffffff; background-color: #c42b1c; }
QPushButton {
    min-height: 26px; min-width: 76px; padding: 0 12px;
    border: 1px solid #b8c2cc; border-radius: 4px; background-color: #f6f8fa;
}
QPushButton:hover { background-color: #eaeef2; }
QPushButton:pressed { background-color: #dde3e9; }
QPushButton[primary="true"] {
    color: #ffffff; border: 1px solid #1a5fcc; background-color: #1f6feb;
}
QPushButton[primary="true"]:hover { background-color: #1a5fcc; }
QPushButton[flat="true"] { border: none; background: transparent; min-width: 0; }
QLineEdit, QComboBox {
    min-height: 26px; padding: 0 6px; border: 1px solid #b8c2cc; border-radius: 4px; background: #ffffff;
}
QLineEdit:focus, QComboBox:focus { border: 1px solid #1f6feb; }
QLineEdit:hover, QComboBox:hover { border: 1px solid #8c959f; }
QLineEdit:disabled, QComboBox:disabled { color: #8c959f; background: #eef1f4; border: 1px solid #d0d7de; }
QComboBox:on { border: 1px solid #1f6feb; }
/* A list pop-up rather than a menu: its items then follow the item rules below
   (a menu pop-up draws the chosen item with the box's own white background). */
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView {
    color: #1f2328; background: #ffffff; border: 1px solid #b8c2cc; outline: 0;
    selection-color: #ffffff; selection-background-color: #1f6feb;
}
QComboBox QAbstractItemView::item { min-height: 24px; padding: 0 6px; }
QComboBox QAbstractItemView::item:hover { color: #1f2328; background: #dbe9ff; }
QComboBox QAbstractItemView::item:selected { color: #ffffff; background: #1f6feb; }
QPushButton:disabled { color: #8c959f; background-color: #eef1f4; border: 1px solid #d0d7de; }
QPushButton:focus { border: 1px solid #1f6feb; }
QCheckBox:disabled { color: #8c959f; }
QAbstractItemView { selection-color: #ffffff; selection-background-color: #1f6feb; }
QWidget#side_bar { background-color: #17324d; }
QWidget#side_bar QPushButton {
    color: #d7e3f0; background: transparent; border: none; border-radius: 0;
    text-align: left; padding: 10px 18px; min-height: 32px;
}
QWidget#side_bar QPushButton:hover { background-color: #21476d; }
QWidget#side_bar QPushButton:checked { color: #ffffff; background-color: #1f6feb; }
QWidget#side_bar QPushButton#btn_logo { font-size: 18px; font-weight: 700; color: #ffffff; padding: 16px 18px; }
QLabel[role="heading"] { font-size: 16px; font-weight: 600; }
QLabel[role="hint"] { color: #57606a; }
)";
}  // namespace

QIcon ProgramIcon() {
    QIcon icon;
    // An icon holding several sizes lets QIcon pick the nearest size for each use.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        QPainterPath tile;
        // The corner radius is 20% of the side; for example, 6.4 px on a 32 px tile.
        tile.addRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
        p.fillPath(tile, QColor("#17324d"));
        // A tower with three waves: the tool reaching devices on the network.
        p.setPen(QPen(QColor(kAccent), s * 0.07, Qt::SolidLine, Qt::RoundCap));
        for (int i = 1; i <= 3; ++i) {
            const qreal r = s * 0.12 * i;
            // Qt angles are in sixteenths of a degree and run counter-clockwise from three
            // o'clock, so the arcs span 30° to 150° across the top. The three radii are 0.12, 0.24
            // and 0.36 of the size; at 64 px that is 7.68, 15.36 and 23.04 px.
            p.drawArc(QRectF(s * 0.5 - r, s * 0.42 - r, 2 * r, 2 * r), 30 * 16, 120 * 16);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPolygonF mast;
        // The apex of the triangle is at 0.40 of the height, just above the arcs' centre at 0.42.
        mast << QPointF(s * 0.5, s * 0.40) << QPointF(s * 0.36, s * 0.84) << QPointF(s * 0.64, s * 0.84);
        p.drawPolygon(mast);
        // The painter must end before the pixmap is added to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void ApplyProgramStyle(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    // The palette starts from Fusion's standard palette, so only Window and Highlight differ from
    // Fusion.
    QPalette palette = app.style()->standardPalette();
    palette.setColor(QPalette::Window, QColor("#f3f5f7"));
    palette.setColor(QPalette::Highlight, QColor(kAccent));
    app.setPalette(palette);
    app.setStyleSheet(kStyleSheet);
    app.setWindowIcon(ProgramIcon());
}
