import { useEffect, useState } from "react";
import { Camera } from "lucide-react";
import { errorText } from "../../platform";
import { useI18n, useSettingsStore } from "../../settings";
import { Button } from "../../components/Button";
import { DialogShell } from "../../components/Dialog";
import { Input } from "../../components/Input";
import { DEFAULT_AVATAR_URL } from "../../components/mascot";
import { createLogger } from "../../base/logger";
import { addToast } from "../../base/toastStore";
import { pickAvatarImage, UnreadableImageError } from "./avatarImage";

const log = createLogger("Sidebar");

export const NICKNAME_MAX = 20;

/** Edits the nickname and picture shown at the foot of the sidebar. */
export function ProfileDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useI18n();
  const [nickname, setNickname] = useState("");
  const [avatar, setAvatar] = useState("");

  // Each opening starts from what is stored.
  useEffect(() => {
    if (!open) return;
    const settings = useSettingsStore.getState();
    setNickname(settings.userNickname);
    setAvatar(settings.userAvatar);
  }, [open]);

  const pick = async () => {
    try {
      const picked = await pickAvatarImage(t.sidebar.changeAvatar);
      if (picked) setAvatar(picked);
    } catch (error) {
      log.warn("Reading the avatar failed:", errorText(error));
      const message = error instanceof UnreadableImageError ? t.sidebar.avatarUnreadable : errorText(error);
      addToast({ type: "error", title: t.sidebar.changeAvatar, message });
    }
  };

  const save = () => {
    const settings = useSettingsStore.getState();
    settings.setUserNickname(nickname.trim().slice(0, NICKNAME_MAX));
    settings.setUserAvatar(avatar);
    onClose();
  };

  return (
    <DialogShell
      open={open}
      onClose={onClose}
      title={t.sidebar.editProfile}
      showClose
      testId="profile-dialog"
      footer={
        <>
          {(avatar !== "" || nickname !== "") && (
            <Button
              variant="ghost"
              className="mr-auto"
              onClick={() => {
                setAvatar("");
                setNickname("");
              }}
            >
              {t.sidebar.resetProfile}
            </Button>
          )}
          <Button variant="outline" onClick={onClose}>
            {t.common.cancel}
          </Button>
          <Button onClick={save} data-testid="profile-save">
            {t.common.save}
          </Button>
        </>
      }
    >
      <div className="mt-5 flex flex-col items-center gap-2">
        <button
          type="button"
          onClick={() => void pick()}
          aria-label={t.sidebar.changeAvatar}
          className="group relative size-20 overflow-hidden rounded-full border border-tarvolen-border outline-none focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
        >
          <img data-testid="profile-avatar" src={avatar || DEFAULT_AVATAR_URL} alt="" className="size-full object-cover" draggable={false} />
          <span className="absolute inset-0 flex items-center justify-center bg-black/35 opacity-0 transition-opacity group-hover:opacity-100">
            <Camera className="size-5 text-white" />
          </span>
        </button>
        <Button variant="link" size="xs" onClick={() => void pick()} data-testid="profile-change-avatar">
          {t.sidebar.changeAvatar}
        </Button>
      </div>
      <label className="mt-3 block text-[13px] font-medium text-tarvolen-text-secondary">
        {t.sidebar.nickname}
        <Input
          data-testid="profile-nickname"
          className="mt-1.5"
          value={nickname}
          maxLength={NICKNAME_MAX}
          placeholder={t.sidebar.nicknamePlaceholder}
          onChange={(event) => setNickname(event.target.value.slice(0, NICKNAME_MAX))}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) save();
          }}
        />
      </label>
    </DialogShell>
  );
}
