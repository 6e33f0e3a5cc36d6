/*
 * A Qt style plugin for packaging tests. Asked for the key "probe" in any letter case, it returns
 * a QCommonStyle and, when PROBE_OUT is set, first copies each /proc/self/status line that starts
 * with "Cap" into that file. Any other key gets null.
 */
#include <QStylePlugin>
#include <QtWidgets/QCommonStyle>

#include <cstdio>
#include <cstdlib>
#include <cstring>

class ProbeStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "probe.json")

public:
    QStyle* create(const QString& key) override {
        if (key.compare("probe", Qt::CaseInsensitive) != 0) return nullptr;
        const char* out = std::getenv("PROBE_OUT");
        if (out) {
            std::FILE* in = std::fopen("/proc/self/status", "r");
            std::FILE* to = std::fopen(out, "w");
            char line[256];
            while (in && to && std::fgets(line, sizeof line, in))
                if (std::strncmp(line, "Cap", 3) == 0) std::fputs(line, to);
            if (in) std::fclose(in);
            if (to) std::fclose(to);
        }
        return new QCommonStyle();
    }
};

#include "ProbeStyle.moc"
