import { ArrowRight } from "lucide-react";
import { useI18n } from "../../settings";
import { Button } from "../../components/Button";
import { DialogShell } from "../../components/Dialog";

export interface QuickStartGuideDialogProps {
  open: boolean;
  onClose: () => void;
  /** Opens the settings on the AI services. */
  onOpenAIServices: () => void;
}

/** The four first steps with the program. */
export function QuickStartGuideDialog({ open, onClose, onOpenAIServices }: QuickStartGuideDialogProps) {
  const { t } = useI18n();
  const steps = [
    { title: t.guide.step1Title, desc: t.guide.step1Desc, link: true },
    { title: t.guide.step2Title, desc: t.guide.step2Desc },
    { title: t.guide.step3Title, desc: t.guide.step3Desc },
    { title: t.guide.step4Title, desc: t.guide.step4Desc },
  ];
  return (
    <DialogShell
      open={open}
      onClose={onClose}
      title={t.guide.title}
      showClose
      testId="quick-start-dialog"
      footer={
        <Button onClick={onClose} data-testid="quick-start-dismiss">
          {t.guide.dismiss}
        </Button>
      }
    >
      <ol className="mt-5 mb-0 flex list-none flex-col gap-4 p-0">
        {steps.map((step, index) => (
          <li key={step.title} className="flex gap-3">
            <span className="flex size-6 shrink-0 items-center justify-center rounded-full bg-tarvolen-clay-bg-15 text-[12px] font-semibold text-tarvolen-clay">
              {index + 1}
            </span>
            <div className="min-w-0 pt-0.5">
              <div className="text-[14px] font-medium leading-snug text-tarvolen-text-primary">{step.title}</div>
              <div className="mt-0.5 text-[13px] leading-relaxed text-tarvolen-text-tertiary">{step.desc}</div>
              {step.link && (
                <button
                  type="button"
                  onClick={onOpenAIServices}
                  className="mt-1 inline-flex items-center gap-1 text-[13px] font-medium text-tarvolen-clay outline-none hover:text-tarvolen-clay-hover hover:underline"
                >
                  {t.guide.step1Link}
                  <ArrowRight className="size-3.5" />
                </button>
              )}
            </div>
          </li>
        ))}
      </ol>
    </DialogShell>
  );
}
