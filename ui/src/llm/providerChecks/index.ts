// Checks of a configured provider from the interface: the connection test
// (diagnostics) and the model list (model settings).

export { testProviderConnection, NO_TEST_MODEL_ERROR, type ConnectionTestResult } from "./connectionTest";
export {
  fetchProviderModels,
  isUtilityModel,
  ANTHROPIC_LISTING_ERROR,
  LISTING_UNSUPPORTED_ERROR,
  type ModelListOptions,
  type ModelListResult,
} from "./modelList";
export type { ProviderCheckDeps } from "./shared";

