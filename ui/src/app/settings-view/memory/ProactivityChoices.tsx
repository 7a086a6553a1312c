// The three proactivity levels as cards, shared by the personality editor and
// the drafts onboarding of the toolbox.

import { useI18n, type Messages, type Proactivity } from "../../../settings";
import { ChoiceCards } from "../ChoiceCards";

const PROACTIVITY_CARDS: { value: Proactivity; emoji: string; label: (t: Messages) => string; desc: (t: Messages) => string }[] = [
  { value: "shy", emoji: "🌱", label: (t) => t.toolbox.draftsOnboardPickShy, desc: (t) => t.toolbox.draftsOnboardShyDesc },
  { value: "companion", emoji: "🌿", label: (t) => t.toolbox.draftsOnboardPickCompanion, desc: (t) => t.toolbox.draftsOnboardCompanionDesc },
  { value: "butler", emoji: "🌳", label: (t) => t.toolbox.draftsOnboardPickButler, desc: (t) => t.toolbox.draftsOnboardButlerDesc },
];

export function ProactivityChoices({
  value,
  onChange,
  label,
  testIdPrefix,
  className,
}: {
  value: Proactivity;
  onChange: (value: Proactivity) => void;
  label: string;
  testIdPrefix: string;
  className?: string;
}) {
  const { t } = useI18n();
  return (
    <ChoiceCards<Proactivity>
      className={className}
      label={label}
      testIdPrefix={testIdPrefix}
      value={value}
      onChange={onChange}
      options={PROACTIVITY_CARDS.map((card) => ({
        value: card.value,
        title: (
          <>
            <span aria-hidden className="mr-1">
              {card.emoji}
            </span>
            {card.label(t)}
          </>
        ),
        description: card.desc(t),
      }))}
    />
  );
}
