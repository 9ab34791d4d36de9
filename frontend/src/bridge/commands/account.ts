// The maker's account and the feedback tickets sent with it.
import type { AccountStatus, FeedbackList, FeedbackSubmitInput } from "../../model/types";
import { call, desktopOnly, orNull } from "./host";

export const FEEDBACK_CATEGORIES: ReadonlyArray<{ id: string; label: string }> = [
  { id: "feature", label: "功能建议" },
  { id: "bug", label: "问题反馈" },
  { id: "ux", label: "体验优化" },
  { id: "other", label: "其他" },
];

export const FEEDBACK_STATUS_LABELS: Readonly<Record<string, string>> = {
  PENDING: "待处理",
  PROCESSING: "处理中",
  RESOLVED: "已解决",
  CLOSED: "已关闭",
};

function signedOut(): AccountStatus {
  return { loggedIn: false, sub: "", name: "", email: "", role: "" };
}

export const accountCommands = {
  getQovaAccount: (): Promise<AccountStatus> => call("get_qova_account", {}, signedOut),

  loginQovaAccount: (accountId: string, password: string): Promise<AccountStatus> =>
    desktopOnly("login_qova_account", { accountId, password }, "请在桌面客户端或官网登录 QOVA 通行证"),

  registerQovaAccount: (username: string, password: string, email: string): Promise<AccountStatus> =>
    desktopOnly("register_qova_account", { username, password, email }, "请在桌面客户端或官网注册 QOVA 通行证"),

  logoutQovaAccount: (): Promise<void> => call("logout_qova_account", {}, () => undefined),

  deleteQovaAccount: (password: string): Promise<string> =>
    desktopOnly("delete_qova_account", { password }, "请在桌面客户端或官网执行账号注销"),

  submitAppFeedback: (input: FeedbackSubmitInput): Promise<{ message?: string; [key: string]: unknown }> =>
    desktopOnly("submit_app_feedback", { input }, "请在桌面客户端登录或前往官网提交意见反馈"),

  listMyFeedbacks: (): Promise<FeedbackList> =>
    call("list_my_feedbacks", {}, () => ({ items: [], unread_count: 0 })),

  markFeedbackRead: (feedbackId?: string | number | null, all = true): Promise<void> =>
    call("mark_feedback_read", { feedbackId: orNull(feedbackId), all }, () => undefined),
};
