/*
 * Builds the two work views around CDeviceScanView. The IP view embeds an IP-kind scan view in its
 * root layout. The configuration view stacks a config-kind scan view at tab 0 and an AutoP page at
 * tab 1, using either the registered static factory or the placeholder from the form. The scan
 * view's SwitchNextView moves to tab 1, and back buttons found in the AutoP page return to tab 0.
 */
#include "operations/Views.h"

#include <QPushButton>

#include <utility>

#include "ui_DeviceConfigView.h"
#include "ui_ModifyIPView.h"

namespace {
// Empty until SetAutopViewFactory sets it; the constructor calls it only when set.
CDeviceConfigView::AutopFactory& AutopFactorySlot() {
    static CDeviceConfigView::AutopFactory factory;
    return factory;
}
}  // namespace

CModifyIPView::CModifyIPView(QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog,
                             QWidget* parent)
    : QWidget(parent), m_ui(new Ui::ModifyIPView) {
    m_ui->setupUi(this);
    m_scan = new CDeviceScanView(ListKind::Ip, mainWnd, port, std::move(catalog), this);
    m_ui->layout_root->addWidget(m_scan);
}

CModifyIPView::~CModifyIPView() { delete m_ui; }

void CDeviceConfigView::SetAutopViewFactory(AutopFactory factory) { AutopFactorySlot() = std::move(factory); }

CDeviceConfigView::CDeviceConfigView(QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog,
                                     QWidget* parent)
    : QWidget(parent), m_ui(new Ui::DeviceConfigView) {
    m_ui->setupUi(this);
    QStackedWidget* tabs = m_ui->tab_config_view;
    m_scan = new CDeviceScanView(ListKind::Config, mainWnd, port, std::move(catalog), tabs);
    // Inserted at index 0 so the scan view comes before the placeholder page.
    tabs->insertWidget(0, m_scan);
    QWidget* autop = AutopFactorySlot() ? AutopFactorySlot()(this, tabs) : nullptr;
    if (autop) {
        // A registered AutoP page takes the placeholder's place.
        delete std::exchange(m_ui->DeviceCfgAutopView, nullptr);
        m_ui->label_autop = nullptr;
        m_ui->btn_back_ui = nullptr;
        // A nameless factory page gets the placeholder's object name.
        if (autop->objectName().isEmpty()) autop->setObjectName("DeviceCfgAutopView");
        tabs->addWidget(autop);
    } else {
        autop = m_ui->DeviceCfgAutopView;
    }
    tabs->setCurrentIndex(0);
    connect(m_scan, &CDeviceScanView::SwitchNextView, this, [tabs] { tabs->setCurrentIndex(1); });
    // Both names are looked up inside whichever AutoP page is in use; any button that is missing
    // is skipped.
    for (const char* name : {"btn_back_ui", "btn_back_manual"}) {
        if (auto* b = autop->findChild<QPushButton*>(name))
            connect(b, &QPushButton::clicked, this, [tabs] { tabs->setCurrentIndex(0); });
    }
}

CDeviceConfigView::~CDeviceConfigView() { delete m_ui; }

QStackedWidget* CDeviceConfigView::Tabs() const { return m_ui->tab_config_view; }
