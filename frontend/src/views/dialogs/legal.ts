// The privacy policy shown in the window, and where its full versions live.
// The maker's name, contact and web pages are settings kept here.
import type { Locale } from "../../locale";

export const MAKER_NAME = { zh: "Korvendal 团队", en: "the Korvendal team" };
export const MAKER_CONTACT = "privacy@korvendal.com";
export const PRIVACY_PAGE_URL = "https://korvendal.com/privacy";
export const TERMS_PAGE_URL = "https://korvendal.com/terms";
export const PRIVACY_ACK_KEY = "korvendal.privacy_ack.v2";

const PRIVACY_ZH = `Korvendal 隐私政策（Privacy Policy）
更新日期：2026-12-13

本政策依据《中华人民共和国个人信息保护法》（PIPL）说明 ${MAKER_NAME.zh} 如何处理您的个人信息。

一、本地优先
您导入的本地图片、视频、自动切换规则、桌面方案与文件路径只保存在您的设备上，我们不会上传。

二、可选账号
只有在您注册或登录账号时，我们才会处理您的电子邮箱、用户名与密码，用于接收意见反馈的回复。桌面端的登录令牌由系统安全存储（Windows DPAPI）加密保存，绝不会以明文写入磁盘。

三、反馈诊断信息
只有已登录的用户在提交反馈时勾选“附带诊断信息”，才会附带软件版本与系统类型，不包含其他内容。

四、崩溃日志与统计
崩溃日志只写入本机的 crashes 文件夹，绝不会自动上传。匿名使用统计默认关闭；开启后只上报软件版本与平台计数，不含任何个人数据。

五、不出售数据
我们不会向广告商或任何第三方出售您的数据。

六、您的权利
您可以在账号弹窗的“安全”标签页或在官网注销账号，也可以联系我们查阅、更正或删除您的数据，我们将在 15 个工作日内答复。

联系方式：${MAKER_CONTACT}`;

const PRIVACY_EN = `Korvendal Privacy Policy
Last updated: 2026-12-13

This policy explains how ${MAKER_NAME.en} handles your personal information.

1. Local first
The pictures, videos, schedules, desktop profiles and file paths you add stay on your device and are never uploaded.

2. Optional account
Your e-mail address, user name and password are processed only when you register or sign in, so that we can answer your feedback. Desktop sign-in tokens are encrypted by the system's secure storage (Windows DPAPI) and are never written to disk as plain text.

3. Feedback diagnostics
Only when a signed-in user sends feedback with "include diagnostics" ticked do we receive the program version and the system type, and nothing else.

4. Crash logs and statistics
Crash logs are written only to the local crashes folder and are never uploaded automatically. Anonymous usage statistics are off by default; when switched on they report only version and platform counts, without personal data.

5. No selling of data
We never sell your data to advertisers or anyone else.

6. Your rights
You can delete your account in the account dialog's security tab or on our web site, and you can ask us to see, correct or delete your data; we answer within 15 working days.

Contact: ${MAKER_CONTACT}`;

export function privacyText(locale: Locale): string {
  return locale === "en" ? PRIVACY_EN : PRIVACY_ZH;
}
