#pragma once
// The page buttons every paged list has (first, previous, next, last, and
// "Go" with its page field), wired to the list's flow the same way everywhere.
// `shown` runs after the flow moved, to redraw what the flow does not redraw
// itself.
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QString>

template <class Ui, class Flow, class Shown>
void ConnectPageButtons(QObject* owner, Ui* ui, Flow& flow, Shown shown) {
    QObject::connect(ui->btn_first_page, &QPushButton::clicked, owner, [&flow, shown] { flow.FirstPage(); shown(); });
    QObject::connect(ui->btn_pre_page, &QPushButton::clicked, owner, [&flow, shown] { flow.PrevPage(); shown(); });
    QObject::connect(ui->btn_next_page, &QPushButton::clicked, owner, [&flow, shown] { flow.NextPage(); shown(); });
    QObject::connect(ui->btn_last_page, &QPushButton::clicked, owner, [&flow, shown] { flow.LastPage(); shown(); });
    QObject::connect(ui->btn_page_go, &QPushButton::clicked, owner, [ui, &flow, shown] {
        if (auto page = flow.PageGo(ui->edit_page_go->text().trimmed().toStdString())) {
            ui->edit_page_go->setText(QString::fromStdString(*page));
            shown();
        }
    });
}
