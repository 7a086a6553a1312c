// Settings, providers, secrets and languages: what the rest of the interface imports.

export * from "./types";
export * from "./settingsStore";
export { DEFAULT_DISABLED_SKILLS, SETTINGS_VERSION } from "./migrations";
export { builtinProviders, catalogModels } from "./providerList";
export { PROVIDER_FIELD_LIMITS, isUsableBaseUrl } from "./providerFields";
export * from "./providers";
export * from "./capabilities";
export { CLOUD_API_BASE } from "./cloudConfig";
export { cloudAccessToken, cloudLogout } from "./account/authStore";
export { bootstrapSecrets } from "./secrets";
export {
  SECRET_KEYS,
  clearSecrets,
  listFailedSecrets,
  onSecretMigrationFailed,
  readSecret,
  removeSecret,
  writeOrRemoveSecret,
  writeSecret,
  type SecretMigrationFailedListener,
  type SecretMigrationFailure,
} from "./secretsClient";
export {
  formatCount,
  formatMessage,
  getLocale,
  getLocaleSetting,
  getMessages,
  initLocaleSetting,
  pluralForm,
  resolveLocale,
  setLocaleSetting,
  subscribeLocale,
  useI18n,
  type I18n,
  type Locale,
  type Messages,
} from "./i18n";
