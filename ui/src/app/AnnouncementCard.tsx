import { X } from "lucide-react";
import { useI18n } from "../settings";
import { announcementType, currentAnnouncement, openAnnouncementLink, readSeenAnnouncements, useAnnouncementStore, type AnnouncementType } from "./announcements";
import { Button } from "../components/Button";
import { cn } from "../components/cn";

const TYPE_STYLE: Record<AnnouncementType, string> = {
  version_update: "bg-blue-50 text-blue-700",
  feature: "bg-emerald-50 text-emerald-700",
  breaking: "bg-red-50 text-red-700",
  general: "bg-tarvolen-bg-muted text-tarvolen-text-tertiary",
};

/** The first unseen announcement, as a card in the bottom-right corner. */
export function AnnouncementCard() {
  const { t } = useI18n();
  const announcements = useAnnouncementStore((s) => s.announcements);
  const dismiss = useAnnouncementStore((s) => s.dismiss);
  const current = currentAnnouncement(announcements, readSeenAnnouncements());
  if (!current) return null;
  const type = announcementType(current.type);
  const typeLabel = {
    version_update: t.announcement.typeVersionUpdate,
    feature: t.announcement.typeFeature,
    breaking: t.announcement.typeBreaking,
    general: t.announcement.typeGeneral,
  }[type];
  return (
    <div
      data-testid="announcement-card"
      className="animate-in fixed bottom-4 right-4 z-40 w-80 rounded-2xl border border-tarvolen-border bg-white p-4 shadow-[0_16px_40px_-12px_rgba(20,20,19,0.22)]"
    >
      <div className="flex items-center justify-between">
        <span className={cn("rounded-full px-2 py-0.5 text-[11px] font-medium", TYPE_STYLE[type])}>{typeLabel}</span>
        <Button variant="ghost" size="icon-xs" aria-label={t.common.close} onClick={() => dismiss(current.id)}>
          <X className="size-3.5" />
        </Button>
      </div>
      <div className="mt-2 text-[14px] font-semibold text-tarvolen-text-primary">{current.title}</div>
      {current.body && <p className="mt-1 mb-0 line-clamp-4 whitespace-pre-line text-[13px] leading-relaxed text-tarvolen-text-tertiary">{current.body}</p>}
      <div className="mt-3 flex justify-end gap-2">
        {current.ctaUrl && (
          <Button variant="outline" size="sm" onClick={() => openAnnouncementLink(current.ctaUrl ?? "")}>
            {current.ctaLabel || t.announcement.ctaDefault}
          </Button>
        )}
        <Button size="sm" onClick={() => dismiss(current.id)}>
          {t.announcement.dismiss}
        </Button>
      </div>
    </div>
  );
}
