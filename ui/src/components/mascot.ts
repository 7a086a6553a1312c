// The mascot's six poses, served from the interface's embedded files, and the
// application's default avatar.

import defaultAvatar from "../assets/tarvolen-avatar.png";

export type PetPose = "front" | "working" | "recording" | "surprised" | "thinking" | "relaxed";

const POSE_FILES: Record<PetPose, string> = {
  front: "正面",
  working: "工作",
  recording: "记录",
  surprised: "惊喜",
  thinking: "思考",
  relaxed: "放松",
};

/** The address of each pose picture ("/tarvolen/正面.png", percent-encoded). */
export const petPoseImages: Readonly<Record<PetPose, string>> = Object.fromEntries(
  Object.entries(POSE_FILES).map(([pose, name]) => [pose, `/tarvolen/${encodeURIComponent(name)}.png`]),
) as Record<PetPose, string>;

/** The avatar shown when the user has not chosen one. */
export const DEFAULT_AVATAR_URL: string = defaultAvatar;
