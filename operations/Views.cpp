#include "operations/Views.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "uikit/Translator.h"

namespace {
CDeviceConfigView::AutopFactory& AutopFactorySlot() {
    static CDeviceConfigView::AutopFactory factory;
    return factory;
}
QString Tr(const char* text) { return CTranslateManager::GetInstance()->GetText(QString::fromUtf8(text)); }
}  // namespace

CModifyIPView::CModifyIPView(QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog,
                             QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scan = new CDeviceScanView(ListKind::Ip, mainWnd, port, std::move(catalog), this);
    layout->addWidget(m_scan);
}

void CDeviceConfigView::SetAutopViewFactory(AutopFactory factory) { AutopFactorySlot() = std::move(factory); }

CDeviceConfigView::CDeviceConfigView(QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog,
                                     QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QStackedWidget(this);
    m_tabs->setObjectName("tab_config_view");
    layout->addWidget(m_tabs);
    m_scan = new CDeviceScanView(ListKind::Config, mainWnd, port, std::move(catalog), m_tabs);
    m_tabs->addWidget(m_scan);
    QWidget* autop = AutopFactorySlot() ? AutopFactorySlot()(this, m_tabs) : nullptr;
    if (!autop) {
        autop = new QWidget(m_tabs);
        auto* l = new QVBoxLayout(autop);
        l->addWidget(new QLabel(Tr("AutoP composition"), autop), 1, Qt::AlignCenter);
        auto* back = new QPushButton(Tr("Back"), autop);
        back->setObjectName("btn_back_ui");
        l->addWidget(back, 0, Qt::AlignLeft);
    }
    autop->setObjectName(autop->objectName().isEmpty() ? "DeviceCfgAutopView" : autop->objectName());
    m_tabs->addWidget(autop);
    connect(m_scan, &CDeviceScanView::SwitchNextView, this, [this] { m_tabs->setCurrentIndex(1); });
    for (const char* name : {"btn_back_ui", "btn_back_manual"}) {
        if (auto* b = autop->findChild<QPushButton*>(name))
            connect(b, &QPushButton::clicked, this, [this] { m_tabs->setCurrentIndex(0); });
    }
}
