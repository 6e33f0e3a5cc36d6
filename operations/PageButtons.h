#pragma once
// The page buttons every paged list has (first, previous, next, last, and
// "Go" with its page field), wired to the list's flow the same way everywhere.
// `shown` runs after the flow moved, to redraw what the flow does not redraw
// itself. ShowPaging writes the flow's paging state into the labels and
// buttons beside them.
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QString>

template <class Ui, class Flow, class Shown>
void ConnectPageButtons(QObject* owner, Ui* ui, Flow& flow, Shown shown) {
    // Arrows need no button of a caption's width: the pager fits narrow pages.
    for (QPushButton* b : {ui->btn_first_page, ui->btn_pre_page, ui->btn_next_page, ui->btn_last_page, ui->btn_page_go})
        b->setStyleSheet("QPushButton { min-width: 0; padding: 0 8px; }");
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

template <class Ui, class Paging>
void ShowPaging(Ui* ui, const Paging& p) {
    ui->lab_item_count->setText(QString::number(p.count));
    ui->lab_cur_page->setText(QString::number(p.page + 1));
    ui->lab_page_count->setText(QString::number(p.pages));
    ui->btn_first_page->setEnabled(p.firstEnabled);
    ui->btn_pre_page->setEnabled(p.prevEnabled);
    ui->btn_next_page->setEnabled(p.nextEnabled);
    ui->btn_last_page->setEnabled(p.lastEnabled);
}
