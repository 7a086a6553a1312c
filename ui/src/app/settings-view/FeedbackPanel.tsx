import { MessageCircleHeart } from "lucide-react";
import { useI18n } from "../../settings";

/** The distributor's contact picture, shipped with the interface's files. */
export const CONTACT_IMAGE_URL = "/contact-code.png";

export function FeedbackPanel() {
  const { t } = useI18n();
  return (
    <div data-testid="feedback-panel" className="flex flex-col items-center pt-10 text-center">
      <span className="mb-3 inline-flex size-12 items-center justify-center rounded-full bg-tarvolen-clay-bg text-tarvolen-clay">
        <MessageCircleHeart className="size-6" />
      </span>
      <h2 className="text-[18px] font-semibold text-tarvolen-text-primary">{t.about.feedback}</h2>
      <p className="mt-1 text-[13px] text-tarvolen-text-muted">{t.about.feedbackDesc}</p>
      <img
        src={CONTACT_IMAGE_URL}
        alt="WeChat QR"
        width={208}
        height={208}
        className="mt-6 size-[208px] rounded-xl border border-tarvolen-border bg-white object-contain p-2"
      />
    </div>
  );
}
